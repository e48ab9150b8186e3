#pragma once
// The start of a mailing, from the click to the end of its run, as one chain of
// events outside the window:
//
//   the placeholders checked → "Soll das Mailing jetzt wirklich starten?" → the
//   address file and the attachment → the list's lock → the list read → the sender's
//   mailbox checked → the run → the lock released with the run's end.
//
// The address file is read once per start. Placeholders that name its columns have
// it read before the question (after the lock: a list that is taken is said so
// before anything is read); otherwise it is read after the questions. The mailbox
// check gets its keys from that reading, and the run its entries. The lock is held
// from before the check's first write to the run's end. A test mailing takes neither
// the lock nor a look into the mailbox.

#include "lists/listlock.h"
#include "mailbox/mailboxcheck.h"
#include "mailing/runcontrol.h"
#include "text/asynctask.h"
#include "text/staleguard.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct PlaceholderScan;
struct ReadAddressFile;

// What the start needs of the window beyond what a run does.
class StartWindow : public RunWindow
{
public:
    // The login for the sender's mailbox. request holds the fields' login; for an
    // account signed in with a provider, ready gets it with the sign-in's access token
    // where that may go. notRead gets the line that says why the mailbox is not read.
    virtual void MailboxAccess(MailboxCheckRequest request,
                               std::function<void(const MailboxCheckRequest&)> ready,
                               std::function<void(const QString& line)> notRead) = 0;
};

class MailingStart : public QObject
{
    Q_OBJECT
public:
    explicit MailingStart(StartWindow& window, QObject* parent = nullptr);
    ~MailingStart() override;

    // "&Mailing starten" and "&Test". A click while a start, a run or a check of the
    // mailbox is on does nothing.
    void StartMailing();
    void StartTest();
    // "&Postfach": the sender's mailbox checked on its own; the check takes the list's
    // lock for its writes.
    void CheckMailbox();
    // The program is ending: nothing more starts, the run and the check end at once.
    void Abandon();

private:
    enum class Phase {
        Idle,
        Preflight,       // the placeholders are checked, the questions asked
        Reading,         // the address file is read
        CheckingMailbox, // before the run
        Running,
        CheckingOnly, // "&Postfach"
        Over,         // the program is ending
    };

    void CheckPlaceholders(RunMode mode, const PlaceholderScan& scan);
    void AfterPlaceholders(RunMode mode, bool passed, std::shared_ptr<ReadAddressFile> read);
    void ReadList();
    void LookIntoMailbox(Phase phase);
    void AfterMailbox(const QString& line);
    void StartRun(RunMode mode, const QString& mailboxLine);
    // Back to idle before a run: the lock and what was read are let go.
    void Stop();
    MailboxCheckRequest MailboxRequest() const;

    StartWindow& m_window;
    Phase m_phase = Phase::Idle;
    // Renewed when the program ends: what comes back for a start then is dropped.
    StaleGuard m_guard;
    ListLock m_lock;
    std::shared_ptr<ReadAddressFile> m_read;
    MailboxCheck m_check;
    MailingRun m_run;
    // Last, so that it goes first: a list still being read is done with before the rest goes.
    SerialWorker m_worker;
};

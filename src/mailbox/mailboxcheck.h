#pragma once
// A check of the sender's mailbox for one address list: what came back from the
// list's mailings since the last check is taken into the files next to it
// (mailbox/mailboxlists.h), as far as it proves itself (mailbox/mailboxtaking.h):
//
// - a hard bounce of one of the list's messages: the one recipient its mark proves
//   goes onto "<list>-unzustellbar.txt"; a soft bounce (delayed, 4.x.x) is only counted;
// - a reply that asks to unsubscribe and answers one of our messages to its sender:
//   onto "<list>-abmeldungen.txt"; one from an address of the list without that proof
//   is the user's to decide (the check asks); from anyone else it is named in the
//   report, nothing more;
// - an automatic answer to the list's messages is counted and passed over; a bounce
//   of other mail, and all other mail, is left alone.
//
// It reads each message once: the per-user store remembers, for the server, the
// login and the list, the UIDVALIDITY and the highest UID read. It fetches the
// header fields of what is new and whole messages only where the headers make them
// worth it. What it takes is written off the window's thread, and on disk, before
// that mark moves on, so that a check that breaks off leaves nothing half done and
// the next one takes up the rest; a mailbox that starts over (a new UIDVALIDITY) is
// read afresh, and the lists, being sets, take nothing twice. The mailbox itself is
// never changed.
//
//   MailboxCheck check;
//   check.SetQuestions(ask);                      // the window asks the user
//   connect(&check, &MailboxCheck::Finished, …);   // once, never from inside Start
//   check.Start(request);
//
// A mailbox that cannot be reached, or that wants a login the program does not
// have, ends the check with a clear German line in the report.

#include "lists/addresslist.h"
#include "mailbox/imapsession.h"
#include "mailbox/mailboxtaking.h"
#include "text/asynctask.h"
#include "text/staleguard.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct MailboxCheckRequest
{
    QString server{}; // the IMAP server as written (ParseImapServer)
    QString login{};
    QString password{};
    QString accessToken{}; // when set, the login is with this OAuth 2 token instead
    QString addressFile{};
    QByteArray listTag{}; // ListTag(addressFile)
    // The newsletter's subject as its field holds it: a reply that only repeats it asks
    // for nothing.
    QString ownSubject{};
    // The keys of the list's addresses (sealed), from the list as the caller has read
    // it: a request to unsubscribe without proof is asked about only for them. Called
    // off the window's thread, and only when such a request came; without it the check
    // reads the list then.
    std::function<AddressKeySet()> listKeys{};
    // The caller holds the list's lock already (a mailing does); else the check takes it
    // for its writes.
    bool listLockHeld = false;
};

// Why a mailbox is not read when neither a login nor a token is given.
extern const QString kMailboxWithoutLogin;

// The IMAP server that goes with an SMTP server field: "smtp.x" becomes "imap.x",
// any other host stays; port 993, TLS from the first byte. Empty when the field names
// no server.
QString DeriveImapServer(const QString& smtpServerText);

class MailboxCheck : public QObject
{
    Q_OBJECT
public:
    // A message is read whole up to this size: what tells a bounce stands at its start.
    static qsizetype MessageLimit();
    // So many header bytes of a message are read at most.
    static constexpr qsizetype kHeaderLimit = 64 * 1024;

    // Asks the user a question with Ja and Nein, and calls back with the answer once
    // the box is closed, never from inside the call.
    using Ask = std::function<void(const QString& question, std::function<void(bool yes)> answered)>;

    explicit MailboxCheck(QObject* parent = nullptr);
    ~MailboxCheck() override;

    // Who is asked when a check would take what the user must agree to; without
    // anyone to ask, it is not taken.
    void SetQuestions(Ask ask) { m_ask = std::move(ask); }

    // One check at a time: a Start while one runs is passed over.
    void Start(const MailboxCheckRequest& request);
    bool Running() const { return m_running; }
    // Ends the check at once, the connection without a word: nothing more is written
    // and Finished does not come. The next check reads what this one did not take.
    void Abort();

signals:
    void Finished(const MailboxCheckReport& report);

private:
    void OnDone(const ImapResult& result);
    void OnFetched(const FetchedMessage& message);
    void OnOpened();
    void OnExamined();
    void FetchNextCandidates();
    void TakeHeader(const FetchedMessage& message);
    void TakeMessage(const FetchedMessage& message);
    // The highest UID up to which every message has been dealt with.
    quint32 ReadUpTo() const;
    // Reading is over: what was read is decided on, written, and the mark moves to upTo.
    void Conclude(quint32 upTo, const QString& failure = QString());
    void Decide(quint32 upTo, const QString& failure);
    void AskAboutMembers(const SplitRequests& split);
    void AskAboutMany();
    void Write();
    // Ends the check at once with report; never from inside Start.
    void Finish(MailboxCheckReport report);
    void FinishUnread(const QString& failure);
    QString MarkKey() const;
    MailboxMark ReadMark() const;

    enum class Step { Idle, Open, Examine, Headers, Messages, Deciding, Writing };

    ImapSession m_session;
    MailboxCheckRequest m_request;
    ImapServerAddress m_server;
    Step m_step = Step::Idle;
    bool m_running = false;
    StaleGuard m_guard; // renewed by Abort: what was on its way for the check is dropped
    Ask m_ask;
    TakingContext m_context;
    MailboxFindings m_findings;
    TakingChoice m_choice;
    TakingWrite m_write;
    bool m_read = false;
    QString m_failure;
    MailboxMark m_mark;
    quint32 m_uidValidity = 0;
    quint32 m_firstNew = 1;
    quint32 m_lastHeaderUid = 0; // the highest UID whose header fields came
    std::vector<quint32> m_candidates;
    size_t m_nextCandidate = 0;     // the first candidate not yet asked for
    std::vector<quint32> m_asked;   // candidates of the fetch under way
    std::vector<quint32> m_arrived; // of which these came
    // Last: what it runs is over before the rest goes.
    SerialWorker m_worker;
};

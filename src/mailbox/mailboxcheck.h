#pragma once
// A check of the sender's mailbox for one address list: what came back from the
// list's mailings since the last check is taken into the files next to it
// (mailbox/mailboxlists.h).
//
// - a hard bounce of one of the list's messages: the address goes onto
//   "<list>-unzustellbar.txt"; a soft bounce (delayed, 4.x.x) is only counted;
// - a reply that asks to unsubscribe, from an address on the list: onto
//   "<list>-abmeldungen.txt"; from anyone else it is named in the report, nothing more;
// - an automatic answer to the list's messages is counted and passed over; a bounce
//   of other mail, and all other mail, is left alone.
//
// It reads each message once: the per-user store remembers, for the server, the
// login and the list, the UIDVALIDITY and the highest UID read. It fetches the
// header fields of what is new and whole messages only where the headers make them
// worth it. The lists are written, and on disk, before that mark moves on, so that
// a check that breaks off leaves nothing half done and the next one takes up the
// rest; a mailbox that starts over (a new UIDVALIDITY) is read afresh, and the lists,
// being sets, take nothing twice. The mailbox itself is never changed.
//
//   MailboxCheck check;
//   connect(&check, &MailboxCheck::Finished, …);   // once, never from inside Start
//   check.Start(request);
//
// A mailbox that cannot be reached, or that wants a login the program does not
// have, ends the check with a clear German line in the report.

#include "mailbox/imapsession.h"
#include "mailing/addresslist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // The keys of the list's addresses (sealed): only from them is a reply that asks
    // to unsubscribe taken.
    std::shared_ptr<const AddressKeySet> listKeys{};
    // The caller holds the list's lock already (a mailing does); else the check takes it
    // for its writes.
    bool listLockHeld = false;
};

struct MailboxCheckReport
{
    // Whether the mailbox was read: all that was new, or a part when failure says why not more.
    bool read = false;
    QString failure{};           // German, why not all that was new was read; empty when it was
    QString notTaken{};          // German, why nothing of what was read could be taken; empty when it was
    QStringList unsubscribed{};  // put onto the unsubscribe list by this check
    QStringList undeliverable{}; // put onto the list of undeliverable addresses
    int softBounces = 0;
    int autoReplies = 0;
    QStringList strangers{}; // asked to unsubscribe, but are not on the list
    int newMessages = 0;     // whose header fields were read

    // The one line for the status bar or the log, e.g. "Postfach: 3 Abmeldungen und
    // 5 unzustellbare Adressen übernommen, 2 vorübergehende Fehler, 1 Abwesenheitsnotiz
    // übergangen." Parts that are zero are left out.
    QString Line() const;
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

    explicit MailboxCheck(QObject* parent = nullptr);
    ~MailboxCheck() override;

    // One check at a time: a Start while one runs is passed over.
    void Start(const MailboxCheckRequest& request);
    bool Running() const { return m_running; }
    // Ends the check at once, the connection without a word: nothing more is written
    // and Finished does not come. The next check reads what this one did not take.
    void Abort();

signals:
    void Finished(const MailboxCheckReport& report);

private:
    struct Mark
    {
        quint32 uidValidity = 0;
        quint32 lastUid = 0;
    };

    void OnDone(const ImapResult& result);
    void OnFetched(const FetchedMessage& message);
    void OnOpened();
    void OnExamined();
    void FetchNextCandidates();
    void TakeHeader(const FetchedMessage& message);
    void TakeMessage(const FetchedMessage& message);
    // The highest UID up to which every message has been dealt with.
    quint32 ReadUpTo() const;
    // What has been read so far goes into the lists, and the mark moves to upTo.
    void Commit(quint32 upTo);
    void Finish(const QString& failure = QString());
    QString MarkKey() const;
    Mark ReadMark() const;
    bool WriteMark(const Mark& mark) const;

    enum class Step { Idle, Open, Examine, Headers, Messages };

    ImapSession m_session;
    MailboxCheckRequest m_request;
    ImapServerAddress m_server;
    MailboxCheckReport m_report;
    Step m_step = Step::Idle;
    bool m_running = false;
    quint64 m_generation = 0; // a Finished on its way is void once this changes
    Mark m_mark;
    quint32 m_uidValidity = 0;
    quint32 m_firstNew = 1;
    quint32 m_lastHeaderUid = 0; // the highest UID whose header fields came
    std::vector<quint32> m_candidates;
    size_t m_nextCandidate = 0;     // the first candidate not yet asked for
    std::vector<quint32> m_asked;   // candidates of the fetch under way
    std::vector<quint32> m_arrived; // of which these came
    struct Pending;
    std::unique_ptr<Pending> m_pending;
};

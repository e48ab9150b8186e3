#pragma once
// A private Postfix instance (Debian's postfix 3.7 with Cyrus SASL) set up as a
// provider's submission server, run by postfix_instance.py on a free port of
// 127.0.0.1 from a temporary folder of its own; stopped (its master and every
// leftover process) and removed when the object dies, and also when the test
// process dies. The system's own Postfix is neither configured nor started.
//
// It offers STARTTLS with the shared test certificate (TestSmtpServer::caFile()),
// AUTH PLAIN and LOGIN only after it (smtpd_tls_auth_only), PIPELINING, SIZE
// 10240000 and so on as Postfix does. Without login every RCPT TO gets "554 5.7.1
// <…>: Recipient address rejected: Access denied"; recipients outside the domains
// get "554 5.7.1 <…>: Relay access denied".
// Every address of the domains is a mailbox, but the refused ones: they get
// "550 5.1.1 <…>: Recipient address rejected: User unknown in virtual mailbox table".
// Postfix adds no header the client left out.
//
// Given the sender's mailbox, a TestDovecot, Postfix takes its logins from that
// Dovecot (smtpd_sasl_type = dovecot; user and password are then the Dovecot's) and
// delivers the mail for its user over LMTP into it; so do the bounces (RFC 3464
// DSNs) that Postfix writes itself for failing recipients, which it accepts and
// then cannot deliver ("5.1.1 Mailbox unavailable").
//
// Postfix's master runs only as root: elsewhere isRunning() is false and
// unavailableReason() says why (a test skips then).
//
//   if (const QString why = TestPostfix::unavailableReason(); !why.isEmpty())
//       QSKIP(qPrintable(why));
//   TestPostfix postfix({.refusedRecipients = {"unbekannt@example.org"}});
//   QVERIFY2(postfix.isRunning(), qPrintable(postfix.errorString()));
//   … send to postfix.serverText() as postfix.options().user, trusting TestPostfix::caFile() …
//   QVERIFY(postfix.waitForMessages(2));
//   QVERIFY(postfix.waitForSessions(1));
//   QCOMPARE(postfix.events().sessions.first().sent.value("mail"), 3);

#include "pythonscript.h"

class TestDovecot;

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestPostfix
{
public:
    // Every field has a default, so that a caller names only the ones it sets.
    struct Options
    {
        // The login (Cyrus sasldb). A client may give it as it is or as the bare name:
        // "absender" logs in as "absender@example.org" (a user without a domain
        // belongs to the first of the domains).
        QString user = QStringLiteral("absender@example.org");
        QString password = QStringLiteral("geheim");
        QStringList domains{QStringLiteral("example.org")}; // whose addresses are mailboxes
        QStringList refusedRecipients{};                    // any case
        // Beyond this many MAIL FROMs (refused ones included) per rateTimeUnitSeconds
        // from 127.0.0.1, MAIL FROM gets "450 4.7.1 Error: too much mail from 127.0.0.1"
        // (smtpd_client_message_rate_limit; the window begins with the first
        // connection). 0: no limit.
        int messageRateLimit = 0;
        int rateTimeUnitSeconds = 60;
        // Accepted at RCPT TO, then bounced to the envelope sender (any case).
        QStringList failingRecipients{};
        // The sender's mailbox, which must be running while the instance is; see above.
        const TestDovecot* senderMailbox = nullptr;
    };
    // One delivered copy of a message: Postfix files one per recipient.
    struct Message
    {
        QString path;
        QString recipient; // the envelope recipient (Delivered-To)
        QString mailFrom;  // the envelope sender (Return-Path)
        QString queueId;   // the same for the copies of one message
        // The file as Postfix stored it: LF line ends (it turns the CR LF of the wire
        // into LF), dot-stuffing undone, with Return-Path, X-Original-To, Delivered-To
        // and a Received header put on top.
        QByteArray raw() const;
        // raw() without the four headers Postfix put on top: the message as the
        // client sent it, but with LF line ends and without dot-stuffing.
        QByteArray content() const;
    };
    // One SMTP session, from the "disconnect from" line Postfix logs at its end.
    struct Session
    {
        // Command as Postfix names it ("ehlo", "helo", "starttls", "auth", "mail",
        // "rcpt", "data", "bdat", "rset", "noop", "quit", "unknown", and "commands"
        // for all of them) → how many the client sent, and how many succeeded.
        QMap<QString, int> sent;
        QMap<QString, int> succeeded;
    };
    // What the instance's log (maillog_file through postlogd) says so far.
    struct Events
    {
        int connections = 0;        // "connect from"
        int disconnects = 0;        // "disconnect from": sessions over
        int lostConnections = 0;    // "lost connection after …": the client went without QUIT
        int authFailures = 0;       // "SASL … authentication failed"
        QStringList saslMethods;    // of every message taken in after a login: "PLAIN", "LOGIN"
        int rateLimited = 0;        // MAIL FROMs refused for the message rate limit
        int improperPipelining = 0; // "improper command pipelining": sent ahead where not allowed
        QStringList rejects;        // "NOQUEUE: reject:" lines: "RCPT 550 5.1.1 <…>: …"
        QList<Session> sessions;    // in the order they ended
    };

    TestPostfix();
    explicit TestPostfix(const Options& options);
    ~TestPostfix();
    TestPostfix(const TestPostfix&) = delete;
    TestPostfix& operator=(const TestPostfix&) = delete;

    // Why no instance can run on this machine (not root, Postfix not installed);
    // empty when one can.
    static QString unavailableReason();

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    const Options& options() const { return m_options; }
    quint16 port() const { return m_port; }
    QString serverText() const; // "127.0.0.1:<port>"
    // The CA file that makes a client trust the instance's certificate.
    static QString caFile();

    // The delivered copies so far, in the order of their delivery.
    QList<Message> messages() const;
    Events events() const;
    QString logText() const; // the whole log, for a failure message
    // These waits keep the calling thread's events going, so that a client driven
    // by them (sockets, timers) goes on meanwhile.
    bool waitForMessages(int count, int timeoutMs = 10000) const;
    bool waitForSessions(int count, int timeoutMs = 10000) const; // "disconnect from" lines

private:
    Options m_options;
    QTemporaryDir m_dir;
    PythonScript m_script;
    quint16 m_port = 0;
    QString m_error;
};

// How often each recipient got a copy, by the recipient's lower case.
QMap<QString, int> Delivered(const TestPostfix& postfix);

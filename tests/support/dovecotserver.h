#pragma once
// A private Dovecot instance (Debian's dovecot 2.3 with imapd and lmtpd) as the
// sender's mailbox at a provider, run by dovecot_instance.py on free ports of
// 127.0.0.1 from a temporary folder of its own; stopped (its master and every
// process it started) and removed when the object dies, and also when the test
// process dies. The system's own Dovecot is neither configured nor started.
//
// It offers IMAP with STARTTLS and IMAPS, both with the shared test certificate
// (caFile()), a login only after TLS (LOGIN and AUTHENTICATE PLAIN from a
// passwd-file with one user), the user's INBOX as a maildir, an LMTP listener that
// delivers into it, and its login service on a TCP port for Postfix's SASL
// (smtpd_sasl_type = dovecot). With an introspection URL it also takes XOAUTH2 and
// OAUTHBEARER, and asks that URL whether a token is good.
//
//   TestDovecot dovecot;
//   QVERIFY2(dovecot.isRunning(), qPrintable(dovecot.errorString()));
//   QVERIFY(dovecot.addMessage("From: …\r\nSubject: …\r\n\r\n…"));
//   … read dovecot.imapsServerText() as dovecot.options().user, trusting TestDovecot::caFile() …

#include "pythonscript.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestDovecot
{
public:
    // Every field has a default, so that a caller names only the ones it sets.
    struct Options
    {
        QString user = QStringLiteral("absender@example.org");
        QString password = QStringLiteral("geheim");
        // The password mechanisms offered (auth_mechanisms); without "plain" a client
        // has to log in with the LOGIN command.
        QStringList mechanisms{QStringLiteral("plain"), QStringLiteral("login")};
        // When set, XOAUTH2 and OAUTHBEARER are offered too, and a token is good when
        // this URL says {"active": true, "username": <the user>} about it (RFC 7662
        // introspection, the token POSTed as "token").
        QString oauth2IntrospectionUrl{};
        // The token mechanisms offered then.
        QStringList oauth2Mechanisms{QStringLiteral("xoauth2"), QStringLiteral("oauthbearer")};
    };

    TestDovecot();
    explicit TestDovecot(const Options& options);
    ~TestDovecot();
    TestDovecot(const TestDovecot&) = delete;
    TestDovecot& operator=(const TestDovecot&) = delete;

    // Why no instance can run on this machine (Dovecot not installed); empty when one can.
    static QString unavailableReason();

    bool isRunning() const { return m_imapsPort != 0; }
    QString errorString() const { return m_error; }
    const Options& options() const { return m_options; }
    quint16 imapPort() const { return m_imapPort; }   // STARTTLS
    quint16 imapsPort() const { return m_imapsPort; } // TLS from the first byte
    quint16 lmtpPort() const { return m_lmtpPort; }
    quint16 authPort() const { return m_authPort; } // Dovecot's SASL for Postfix
    QString imapsServerText() const;                // "imaps://127.0.0.1:<imaps port>"
    QString imapServerText() const;                 // "imap://127.0.0.1:<imap port>"
    // The CA file that makes a client trust the instance's certificate.
    static QString caFile();

    // The user's INBOX, a maildir.
    QString maildir() const;
    // Puts a message into the INBOX as a delivery would, by writing its file (tmp/,
    // then new/): fast enough to fill a mailbox with thousands. raw is the message as
    // it would be on the wire, CR LF or LF.
    bool addMessage(const QByteArray& raw) const;
    // The messages in the INBOX (new/ and cur/).
    int messageCount() const;
    // Makes the mailbox start over as a new one would: Dovecot forgets every UID it
    // gave and gives the messages new ones under a new UIDVALIDITY.
    bool renewUidValidity() const;
    QString logText() const; // the whole log, for a failure message
    // Keeps the calling thread's events going meanwhile.
    bool waitForMessages(int count, int timeoutMs = 10000) const;

private:
    Options m_options;
    QTemporaryDir m_dir;
    PythonScript m_script;
    quint16 m_imapPort = 0;
    quint16 m_imapsPort = 0;
    quint16 m_lmtpPort = 0;
    quint16 m_authPort = 0;
    QString m_error;
};

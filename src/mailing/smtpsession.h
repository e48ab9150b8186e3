#pragma once
// The SMTP session that may stay open from one message of a run to the next: one
// connection, one TLS handshake and one login for many messages. It serves only
// messages for the very settings it was opened with, and stays only while the run
// that opened it lets it stay.

#include "mailing/smtptransfer.h"

#include <QString>

#include <memory>
#include <optional>

// Everything that decides what a connection is: a session never serves a message
// for which any of it differs.
struct SessionSettings
{
    QString url{};
    QString login{};
    QString password{};
    bool tlsRequired = false;
    QString caFile{};

    bool operator==(const SessionSettings&) const = default;
};

class SmtpSession
{
public:
    explicit SmtpSession(const SessionSettings& settings) : m_settings(settings) {}
    const SessionSettings& Settings() const { return m_settings; }
    SmtpConnection& Connection() { return m_connection; }

    int messages = 0;             // transfers over its connections so far
    std::optional<bool> smtpUtf8; // whether the server's EHLO offered SMTPUTF8, once known

private:
    SessionSettings m_settings;
    SmtpConnection m_connection;
};

// The kept session when it was opened with these settings, else a new one (a kept
// session for other settings is closed first). The caller holds it while it sends;
// *epoch tells ReturnSession whether sessions were closed meanwhile.
std::unique_ptr<SmtpSession> TakeSession(const SessionSettings& settings, quint64* epoch);
// After a message: the session stays open for the next one when keep is true and no
// session was closed since it was taken; otherwise its connection is closed (QUIT).
void ReturnSession(std::unique_ptr<SmtpSession> session, quint64 epoch, bool keep);

// Whether the run under way lets a session stay open between its messages.
void SetKeepSessions(bool keep);
bool KeepSessions();
// Ends the kept session with a QUIT, waiting only briefly for the server.
void CloseKeptSession();
// Ends the kept session at once, without a word to the server.
void DropKeptSession();

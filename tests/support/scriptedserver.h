#pragma once
// An SMTP peer that plays a script against one client (dialogue_server.py, run by
// /usr/bin/python3 on a free port of 127.0.0.1), for tests of a client's handling
// of the protocol line by line and write by write. It accepts one connection (later
// ones are refused) and plays the steps in order:
//
//   send <text>             writes text in one write
//   send-bytewise <text>    writes text one byte at a time, with a 5 ms pause between
//   send-split <n> <text>   writes text in two writes, split after n bytes, 100 ms apart
//   expect <prefix>         takes the client's next line; a script error unless it
//                           starts with prefix (any case). Lines wait in a buffer, so
//                           commands a client pipelined are taken one expect each.
//   expect-data             takes message data up to and including the line "." (CR LF)
//   expect-data-at <rate>   the same, read at no more than rate bytes a second through a
//                           small receive buffer: a slow uplink, seen from the client
//   answer-all <text>       answers every line the client sends with text until it closes
//   flood <bytes> <text>    writes text again and again until bytes went out or the client
//                           is gone (no error); flooded() tells how much went out
//   starttls                the server side of a TLS handshake with the shared test
//                           certificate; input the client sent before it is an error.
//                           As the first step: TLS from the first byte (smtps).
//   sleep <seconds>
//   close                   closes the connection (what the client sends after it is dropped)
//   wait-close [<seconds>]  waits (5 s) until the client closes; an error if it does not
//
// In a text, \r \n \t \\ and \xNN (written "\\r\\n" in a C++ literal) stand for those
// bytes. An expect waits at most 10 s; when the client closes, nothing comes in time
// or a write fails, the script stops with an error. Whatever the client sent beyond
// the script is an error too. A pipelined transaction refused at MAIL:
//
//   ScriptedSmtpServer server({"send 220 hi\\r\\n", "expect EHLO", "send 250 PIPELINING\\r\\n",
//                              "expect MAIL", "expect RCPT", "expect DATA",
//                              "send 550 5.7.1 refused\\r\\n503 5.5.1 need MAIL\\r\\n503 5.5.1 need
//                              MAIL\\r\\n", "expect RSET", "send 250 OK\\r\\n", "expect QUIT", "send 221
//                              bye\\r\\n", "wait-close"});
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   … the client talks to server.serverText(), trusting server.caFile() …
//   QVERIFY2(server.waitUntilDone(), qPrintable(server.summary()));
//   QVERIFY2(server.scriptErrors().isEmpty(), qPrintable(server.summary()));

#include "pythonscript.h"
#include "testcertificate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ScriptedSmtpServer
{
public:
    explicit ScriptedSmtpServer(const QStringList& steps);
    // The same with another certificate for its TLS than the shared one.
    ScriptedSmtpServer(const QStringList& steps, const TestCertificate& certificate);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    // What the server field would hold: "127.0.0.1:<port>", "smtps://127.0.0.1:<port>"
    // when the script begins with starttls.
    QString serverText() const;
    // The CA file that makes a client trust the server's certificate.
    static QString caFile();

    // Waits until the script is over, keeping the calling thread's events going so
    // that a client driven by them goes on meanwhile.
    bool waitUntilDone(int timeoutMs = 20000) const;

    // These tell the state after the last finished step; final once the script is over.
    // The client's lines in order, without CR LF, AUTH payloads and lines beyond the
    // script included (message data is not among them).
    QStringList received() const;
    // The bytes of each expect-data as the client sent them, dot-stuffing and the final
    // ".\r\n" included.
    QList<QByteArray> messageData() const;
    // Expect mismatches, lines without CR LF, input beyond the script or before the TLS
    // handshake, and why the script stopped early.
    QStringList scriptErrors() const;
    // Whether the client closed the connection (seen while the script read).
    bool clientClosed() const;
    // The bytes the floods of the script wrote before they ended.
    qint64 flooded() const;
    // The received lines and the script errors, for a failure message.
    QString summary() const;

private:
    QTemporaryDir m_dir;
    PythonScript m_script;
    bool m_implicitTls = false;
    quint16 m_port = 0;
    QString m_error;
};

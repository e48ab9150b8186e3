#pragma once
// libcurl SMTP transfers run on a worker thread while the calling (window) thread
// keeps processing its events, over a connection that may stay open from one
// message to the next, and the record of the dialogue for the log with every
// AUTH secret masked.

#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <memory>

// Records the SMTP dialogue from libcurl's debug callback, one line per reply or
// command. The message data is summarised in one line; the client side of an AUTH
// exchange is never recorded.
class SmtpDialogue
{
public:
    // Sets CURLOPT_VERBOSE, CURLOPT_DEBUGFUNCTION and CURLOPT_DEBUGDATA.
    void Attach(CURL* easy);
    // One piece of libcurl's debug output, as its debug callback hands it over:
    // commands sent (CURLINFO_HEADER_OUT), replies received (CURLINFO_HEADER_IN),
    // message data sent (CURLINFO_DATA_OUT) and libcurl's notes (CURLINFO_TEXT).
    void Take(curl_infotype type, const QByteArray& bytes);
    // Call after the transfer: closes a pending data summary.
    QStringList Lines();

    // The code of the server's reply to MAIL FROM, 0 while none came.
    int MailFromReply() const { return m_mailFromReply; }
    // Bytes of message data that went out.
    qint64 DataBytes() const { return m_dataBytes; }
    // Some reply came after message data had gone out.
    bool ReplyAfterData() const { return m_replyAfterData; }
    // Whether an EHLO reply was seen in this transfer, and whether it offered SMTPUTF8.
    bool SawEhlo() const { return m_sawEhlo; }
    bool SmtpUtf8Offered() const { return m_smtpUtf8; }

private:
    static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    void Command(const QByteArray& line);
    void Reply(const QByteArray& line);
    void Note(const QByteArray& text);
    void EndData();

    QStringList m_lines;
    QByteArray m_pendingReply;
    QByteArray m_lastCommand;
    qint64 m_dataBytes = 0;
    bool m_inData = false;
    bool m_replyAfterData = false;
    bool m_inAuth = false;
    QByteArray m_authMechanism;
    int m_mailFromReply = 0;
    bool m_sawEhlo = false;
    bool m_smtpUtf8 = false;
};

struct TransferOutcome
{
    CURLcode code = CURLE_OK;
    // Ended early by AbortAllTransfers or because the program is ending.
    bool cancelled = false;
    // New connections the transfer opened: 0 when it went over one left open before.
    long newConnections = 0;
};

// One easy handle in a multi handle of its own. libcurl keeps the connection of a
// finished transfer in the multi handle's cache, so that the next transfer on the
// same handle to the same server goes over it. Every socket it opens is known
// here, so that an abort reaches it wherever libcurl waits.
class SmtpConnection
{
public:
    SmtpConnection();
    // Closes an open connection at once, without a word to the server.
    ~SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;

    // The handle to prepare a transfer on. The options that connect sockets to this
    // object are set again before every transfer, so curl_easy_reset is fine.
    CURL* Easy() const { return m_easy; }
    // A connection of an earlier transfer is still open.
    bool IsOpen() const;

    // Performs the prepared transfer to its end. While it runs, the calling thread
    // runs a local event loop (when it has one), so the window stays alive. When
    // that loop is ended from outside (QCoreApplication::exit), the transfer is
    // aborted at once.
    TransferOutcome Perform();
    // Says QUIT on an open connection and closes it, waiting at most waitMs for the
    // server (with the window alive meanwhile); aborting ends the wait at once.
    void Quit(int waitMs);
    // Closes an open connection at once, without a word to the server.
    void Drop();

    struct Shared; // what the worker, libcurl's socket callbacks and an abort share

private:
    void Bind();
    // A new, empty multi handle after the last one was cleaned up.
    void RenewCache();

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    std::unique_ptr<Shared> m_shared;
};

// Aborts every running transfer and every QUIT being waited for, at once (within
// milliseconds).
void AbortAllTransfers();

// libcurl's global set-up, done once for the process.
void EnsureCurlReady();

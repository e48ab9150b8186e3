#pragma once
// Runs one prepared libcurl SMTP transfer on a worker thread while the calling
// (window) thread keeps processing its events, and records the dialogue for the
// log with every AUTH secret masked.

#include <QString>
#include <QStringList>

#include <curl/curl.h>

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
    // The message data went out in full but the server has not confirmed it.
    bool DataUnconfirmed() const { return m_dataBytes > 0 && !m_replyAfterData; }

private:
    static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    void Command(const QByteArray& line);
    void Reply(const QByteArray& line);
    void Note(const QByteArray& text);
    void EndData();

    QStringList m_lines;
    QByteArray m_pendingReply;
    qint64 m_dataBytes = 0;
    bool m_inData = false;
    bool m_replyAfterData = false;
    bool m_inAuth = false;
    QByteArray m_authMechanism;
};

struct TransferOutcome
{
    CURLcode code = CURLE_OK;
    // Ended early by AbortAllTransfers or because the program is ending.
    bool cancelled = false;
};

// Performs the transfer to its end. While it runs, the calling thread runs a local
// event loop (when it has one), so the window stays alive. When that loop is ended
// from outside (QCoreApplication::exit), the transfer is aborted at once.
TransferOutcome RunSmtpTransfer(CURL* easy);

// Aborts every running transfer of the process at once (within milliseconds).
void AbortAllTransfers();

// libcurl's global set-up, done once for the process.
void EnsureCurlReady();

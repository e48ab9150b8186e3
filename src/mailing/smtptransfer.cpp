#include "mailing/smtptransfer.h"

#include "text/textfunctions.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

// The abort shuts down libcurl's sockets itself: that wakes a transfer wherever it waits.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

QString Printable(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text) {
        if (IsControlCharacter(c))
            c = u' ';
    }
    return text;
}

// Everything a worker and the aborting thread share for one transfer.
struct ActiveTransfer
{
    CURLM* multi = nullptr;
    std::atomic<bool> abort{false};
    std::atomic<bool> finished{false};
    std::mutex socketMutex;
    std::vector<curl_socket_t> sockets;

    void Abort()
    {
        abort = true;
        {
            // A shutdown wakes libcurl also where it waits on its own (the QUIT at
            // the end), which curl_multi_wakeup alone would not reach.
            std::lock_guard lock(socketMutex);
            for (curl_socket_t s : sockets)
                ::shutdown(s, SHUT_RDWR);
        }
        curl_multi_wakeup(multi);
    }
};

std::mutex registryMutex;
std::set<ActiveTransfer*> registry;

curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address)
{
    auto* transfer = static_cast<ActiveTransfer*>(clientp);
    std::lock_guard lock(transfer->socketMutex);
    if (transfer->abort)
        return CURL_SOCKET_BAD;
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD)
        transfer->sockets.push_back(s);
    return s;
}

int CloseSocket(void* clientp, curl_socket_t item)
{
    auto* transfer = static_cast<ActiveTransfer*>(clientp);
    std::lock_guard lock(transfer->socketMutex);
    std::erase(transfer->sockets, item);
    return ::close(item);
}

int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<ActiveTransfer*>(clientp)->abort ? 1 : 0;
}

} // namespace

void EnsureCurlReady()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SmtpDialogue::Attach(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &SmtpDialogue::OnDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
}

QStringList SmtpDialogue::Lines()
{
    EndData();
    if (!m_pendingReply.isEmpty())
        Reply(m_pendingReply);
    m_pendingReply.clear();
    return m_lines;
}

int SmtpDialogue::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    static_cast<SmtpDialogue*>(self)->Take(type, QByteArray(data, static_cast<qsizetype>(size)));
    return 0;
}

void SmtpDialogue::Take(curl_infotype type, const QByteArray& bytes)
{
    switch (type) {
    case CURLINFO_HEADER_OUT: {
        EndData();
        for (const QByteArray& line : bytes.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                Command(trimmed);
        }
        break;
    }
    case CURLINFO_HEADER_IN: {
        EndData();
        m_pendingReply += bytes;
        qsizetype end;
        while ((end = m_pendingReply.indexOf('\n')) >= 0) {
            const QByteArray line = m_pendingReply.left(end).trimmed();
            m_pendingReply.remove(0, end + 1);
            Reply(line);
        }
        break;
    }
    case CURLINFO_DATA_OUT:
        m_inData = true;
        m_dataBytes += bytes.size();
        break;
    case CURLINFO_TEXT:
        Note(bytes.trimmed());
        break;
    default:
        break;
    }
}

void SmtpDialogue::Command(const QByteArray& line)
{
    if (line.toUpper().startsWith("AUTH ")) {
        const QList<QByteArray> words = line.simplified().split(' ');
        m_inAuth = true;
        m_authMechanism = words.value(1).toUpper();
        m_lines.append(words.size() > 2 ? QStringLiteral("AUTH %1 ****").arg(Printable(m_authMechanism))
                                        : QStringLiteral("AUTH %1").arg(Printable(m_authMechanism)));
        return;
    }
    if (m_inAuth) {
        // The answers to the server's challenges carry the login and the password.
        m_lines.append(QStringLiteral("AUTH %1 ****").arg(Printable(m_authMechanism)));
        return;
    }
    m_lines.append(Printable(line));
}

void SmtpDialogue::Reply(const QByteArray& line)
{
    if (m_inAuth && !line.startsWith("334"))
        m_inAuth = false;
    if (m_dataBytes > 0)
        m_replyAfterData = true;
    if (!line.isEmpty())
        m_lines.append(Printable(line));
}

void SmtpDialogue::Note(const QByteArray& text)
{
    // Only the notes that tell the user something about the connection itself.
    if (text.startsWith("SSL connection using"))
        m_lines.append(QStringLiteral("(%1)").arg(Printable(text)));
}

void SmtpDialogue::EndData()
{
    if (!m_inData)
        return;
    m_inData = false;
    m_lines.append(QStringLiteral("(Nachricht: %1 Bytes)").arg(m_dataBytes));
}

TransferOutcome RunSmtpTransfer(CURL* easy)
{
    EnsureCurlReady();
    ActiveTransfer transfer;
    transfer.multi = curl_multi_init();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_multi_add_handle(transfer.multi, easy);
    {
        std::lock_guard lock(registryMutex);
        registry.insert(&transfer);
    }

    QEventLoop* loop = nullptr;
    std::optional<QEventLoop> localLoop;
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread())) {
        localLoop.emplace();
        loop = &*localLoop;
    }

    TransferOutcome outcome;
    bool done = false;
    std::thread worker([&] {
        int running = 1;
        while (!transfer.abort) {
            if (curl_multi_perform(transfer.multi, &running) != CURLM_OK || running == 0)
                break;
            curl_multi_poll(transfer.multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(transfer.multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                outcome.code = message->data.result;
                done = true;
            }
        }
        // Removing an unfinished transfer drops its connection without waiting for anything.
        curl_multi_remove_handle(transfer.multi, easy);
        transfer.finished = true;
        if (loop)
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    });

    if (loop)
        loop->exec();
    if (!transfer.finished)
        transfer.Abort(); // the program is ending
    worker.join();
    {
        std::lock_guard lock(registryMutex);
        registry.erase(&transfer);
    }
    curl_multi_cleanup(transfer.multi);

    if (!done) {
        outcome.code = CURLE_ABORTED_BY_CALLBACK;
        outcome.cancelled = true;
    } else if (outcome.code == CURLE_ABORTED_BY_CALLBACK) {
        outcome.cancelled = true;
    } else if (outcome.code != CURLE_OK && transfer.abort) {
        outcome.cancelled = true;
    }
    return outcome;
}

void AbortAllTransfers()
{
    std::lock_guard lock(registryMutex);
    for (ActiveTransfer* transfer : registry)
        transfer->Abort();
}

#include "mailing/smtptransfer.h"

#include "text/textfunctions.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

// The abort shuts down libcurl's sockets itself: that wakes a transfer wherever it waits.
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

int ReplyCode(const QByteArray& line)
{
    if (line.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
    }
    return line.left(3).toInt();
}

} // namespace

// Everything a worker, libcurl's socket callbacks and an aborting thread share.
struct SmtpConnection::Shared
{
    std::mutex mutex;
    std::vector<curl_socket_t> sockets;
    CURLM* wakeMulti = nullptr; // set while a transfer runs
    std::atomic<bool> abort{false};

    void Abort()
    {
        abort = true;
        // A shutdown wakes libcurl also where it waits on its own (a QUIT, a
        // blocking TLS step), which curl_multi_wakeup alone would not reach.
        std::lock_guard lock(mutex);
        for (curl_socket_t s : sockets)
            ::shutdown(s, SHUT_RDWR);
        if (wakeMulti)
            curl_multi_wakeup(wakeMulti);
    }
};

namespace {

std::mutex registryMutex;
std::set<SmtpConnection::Shared*> registry;

// Registered while the object lives, so that AbortAllTransfers reaches it.
class Registration
{
public:
    explicit Registration(SmtpConnection::Shared& shared) : m_shared(shared)
    {
        std::lock_guard lock(registryMutex);
        registry.insert(&m_shared);
    }
    ~Registration()
    {
        std::lock_guard lock(registryMutex);
        registry.erase(&m_shared);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    SmtpConnection::Shared& m_shared;
};

curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address)
{
    auto* shared = static_cast<SmtpConnection::Shared*>(clientp);
    std::lock_guard lock(shared->mutex);
    if (shared->abort)
        return CURL_SOCKET_BAD;
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD)
        shared->sockets.push_back(s);
    return s;
}

int CloseSocket(void* clientp, curl_socket_t item)
{
    auto* shared = static_cast<SmtpConnection::Shared*>(clientp);
    std::lock_guard lock(shared->mutex);
    std::erase(shared->sockets, item);
    return ::close(item);
}

int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<SmtpConnection::Shared*>(clientp)->abort ? 1 : 0;
}

// Runs work on a worker thread while the calling thread runs a local event loop
// (when it has one), so that the window stays alive. Aborts when that loop is
// ended from outside (the program is ending) or when limitMs (if above 0) passed.
void RunOnWorker(SmtpConnection::Shared& shared, const std::function<void()>& work, int limitMs)
{
    const Registration registration(shared);
    std::optional<QEventLoop> loop;
    if (QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread()))
        loop.emplace();

    std::mutex mutex;
    std::condition_variable doneSignal;
    bool finished = false;
    std::thread worker([&] {
        work();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        doneSignal.notify_all();
        if (loop)
            QMetaObject::invokeMethod(&*loop, "quit", Qt::QueuedConnection);
    });

    if (loop) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&shared] { shared.Abort(); });
        if (limitMs > 0)
            limit.start(limitMs);
        loop->exec();
    } else if (limitMs > 0) {
        std::unique_lock lock(mutex);
        if (!doneSignal.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return finished; }))
            shared.Abort();
    }
    bool done = false;
    {
        std::lock_guard lock(mutex);
        done = finished;
    }
    if (!done && loop)
        shared.Abort(); // the program is ending
    worker.join();
}

} // namespace

void EnsureCurlReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Closing a connection whose sockets an abort shut down writes to them once
        // more (QUIT, TLS close): that must fail with an error, not end the program.
        std::signal(SIGPIPE, SIG_IGN);
    });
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
    m_lastCommand = line.toUpper();
    if (m_lastCommand.startsWith("EHLO ")) {
        // Each EHLO (a second one follows STARTTLS) tells the extensions anew.
        m_sawEhlo = true;
        m_smtpUtf8 = false;
    }
    m_lines.append(Printable(line));
}

void SmtpDialogue::Reply(const QByteArray& line)
{
    if (m_inAuth && !line.startsWith("334"))
        m_inAuth = false;
    if (m_dataBytes > 0)
        m_replyAfterData = true;
    if (m_lastCommand.startsWith("MAIL FROM:") && m_mailFromReply == 0)
        m_mailFromReply = ReplyCode(line);
    if (m_lastCommand.startsWith("EHLO ") && ReplyCode(line) == 250 &&
        line.mid(4).trimmed().toUpper() == "SMTPUTF8")
        m_smtpUtf8 = true;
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

SmtpConnection::SmtpConnection()
    : m_easy(curl_easy_init()), m_multi(curl_multi_init()), m_shared(std::make_unique<Shared>())
{
    if (!m_easy || !m_multi) {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
        throw std::bad_alloc();
    }
}

SmtpConnection::~SmtpConnection()
{
    if (IsOpen())
        m_shared->Abort();
    curl_multi_cleanup(m_multi);
    curl_easy_cleanup(m_easy);
}

bool SmtpConnection::IsOpen() const
{
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->sockets.empty();
}

void SmtpConnection::Bind()
{
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, m_shared.get());
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, m_shared.get());
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, m_shared.get());
    // An abort must not wait for a name lookup that may take its time.
    curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
}

TransferOutcome SmtpConnection::Perform()
{
    EnsureCurlReady();
    Bind();
    m_shared->abort = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wakeMulti = m_multi;
    }
    curl_multi_add_handle(m_multi, m_easy);

    TransferOutcome outcome;
    bool done = false;
    RunOnWorker(
        *m_shared,
        [&] {
            int running = 1;
            while (!m_shared->abort) {
                if (curl_multi_perform(m_multi, &running) != CURLM_OK || running == 0)
                    break;
                curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
                    outcome.code = message->data.result;
                    done = true;
                }
            }
            // Removing an unfinished transfer drops its connection without waiting for anything.
            curl_multi_remove_handle(m_multi, m_easy);
        },
        0);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wakeMulti = nullptr;
    }
    curl_easy_getinfo(m_easy, CURLINFO_NUM_CONNECTS, &outcome.newConnections);

    if (!done) {
        outcome.code = CURLE_ABORTED_BY_CALLBACK;
        outcome.cancelled = true;
    } else if (outcome.code != CURLE_OK && m_shared->abort) {
        outcome.cancelled = true;
    }
    return outcome;
}

void SmtpConnection::Quit(int waitMs)
{
    if (!IsOpen())
        return;
    m_shared->abort = false;
    // Closing the multi handle's cache says QUIT on every connection in it and waits
    // for the reply.
    RunOnWorker(
        *m_shared, [this] { curl_multi_cleanup(m_multi); }, waitMs);
    RenewCache();
}

void SmtpConnection::Drop()
{
    if (!IsOpen())
        return;
    // With its sockets shut, closing the cache cannot wait for anything.
    m_shared->Abort();
    curl_multi_cleanup(m_multi);
    RenewCache();
}

void SmtpConnection::RenewCache()
{
    m_multi = curl_multi_init();
    if (!m_multi)
        throw std::bad_alloc();
}

void AbortAllTransfers()
{
    std::lock_guard lock(registryMutex);
    for (SmtpConnection::Shared* shared : registry)
        shared->Abort();
}

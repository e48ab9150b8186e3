#include "imapclient.h"

#include <QSignalSpy>

ImapClient::ImapClient()
{
    QObject::connect(&session, &ImapSession::Fetched,
                     [this](const FetchedMessage& message) { fetched << message; });
}

ImapResult ImapClient::Run(const std::function<void(ImapSession&)>& call, int timeoutMs)
{
    QSignalSpy done(&session, &ImapSession::Done);
    call(session);
    if (!done.wait(timeoutMs))
        return {.reason = QStringLiteral("(no Done within %1 ms)").arg(timeoutMs)};
    return done.takeFirst().at(0).value<ImapResult>();
}

ImapResult ImapClient::Open(const QString& server, const QString& login, const QString& password,
                            const QString& token)
{
    return Run([&](ImapSession& s) {
        s.Open(
            {.server = *ParseImapServer(server), .login = login, .password = password, .accessToken = token});
    });
}

QString Described(const ImapResult& result)
{
    return QStringLiteral("ok=%1 stage=%2 reason=%3 server=%4")
        .arg(result.ok)
        .arg(int(result.stage))
        .arg(result.reason, result.serverLine);
}

#pragma once
// An IMAP session in a test, driven one call at a time, and what it brought.
//
//   ImapClient client;
//   QVERIFY(client.Open(server, login, password).ok);
//   const ImapResult result = client.Run([](ImapSession& s) { s.Examine(); });

#include "mailbox/imapsession.h"

#include <QList>
#include <QString>

#include <functional>

struct ImapClient
{
    ImapSession session;
    QList<FetchedMessage> fetched;

    ImapClient();
    // Makes the call and waits for its Done.
    ImapResult Run(const std::function<void(ImapSession&)>& call, int timeoutMs = 20000);
    ImapResult Open(const QString& server, const QString& login, const QString& password,
                    const QString& token = QString());
};

// A result as a failure message shows it.
QString Described(const ImapResult& result);

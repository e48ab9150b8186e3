#pragma once
// Waiting for what a sign-in and an access token answer, with the events going on.

#include "signin/accesstoken.h"
#include "signin/signin.h"

#include <QSignalSpy>
#include <QString>
#include <QUrl>

#include <functional>

// Waits for the attempt under way to end (SignIn::Finished on finished).
SignInResult WaitForResult(QSignalSpy& finished);
// Asks for a token through ask and waits for the answer.
AccessTokenAnswer WaitForToken(const std::function<void(AccessToken::Answer)>& ask);
// A query item of url, decoded.
QString QueryValue(const QUrl& url, const QString& key);

#pragma once
// The user's browser in sign-in tests: it takes the provider's page from SignIn and
// loads it the way a browser does, following redirects back to the program's
// listener; or it keeps the address and never comes back (closed before signing
// in); or there is none.
//
//   TestBrowser browser;
//   const SignIn::BrowserOverride seam(browser.opener());

#include "signin/signin.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

class TestBrowser
{
public:
    enum class Mode {
        Follow,      // loads the page and follows every redirect
        Keep,        // takes the address and does nothing with it
        Unavailable, // opening fails
    };
    explicit TestBrowser(Mode mode = Mode::Follow) : m_mode(mode) {}

    SignIn::OpenBrowser opener();
    QList<QUrl> opened() const { return m_opened; }
    // The HTTP status of the last page a Follow ended on; 0 before that, or when the
    // last connection ended without an answer.
    int lastStatus() const { return m_lastStatus; }

    // Single requests, waited for with the events going on meanwhile.
    // The Location a GET of url is answered with; empty without one.
    QUrl redirectOf(const QUrl& url);
    // The HTTP status a GET of url is answered with; 0 when the connection ends without one.
    int statusOf(const QUrl& url);

private:
    void Load(const QUrl& url, int hopsLeft);

    Mode m_mode;
    QNetworkAccessManager m_network;
    QList<QUrl> m_opened;
    int m_lastStatus = 0;
};

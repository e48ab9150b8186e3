#pragma once
// The search for the account from the window's sender address (account/accountsearch.h):
// it starts when the sender address field is left with a new address while the server
// field is empty, still shows its first-start value, or holds what an earlier search
// put there; and on "&Test" in that case. It runs on a thread of its own, so that the
// window answers throughout; leaving the field again cancels a search under way.
//
// What it finds takes the server field, the login field where it is empty, shows its
// first-start value or what the search put there, and the key IMAPServer where the
// mailbox differs from what the mailbox check would take anyway. A server the user typed
// is replaced only after a question, asked once; a server outside the address's domain
// and outside the providers' table only after a question too, before any password
// goes there. The status line says what was found and from where.

#include "account/foundaccount.h"
#include "mailing/runcontrol.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

class AccountSearch;
class QLineEdit;

class AccountSlot : public QObject
{
    Q_OBJECT
public:
    struct Fields
    {
        QLineEdit* senderAddress = nullptr;
        QLineEdit* server = nullptr;
        QLineEdit* login = nullptr;
    };

    // The fields and the window are the window's; the slot lives as long as it.
    AccountSlot(const Fields& fields, RunWindow& window);
    ~AccountSlot() override;

    // "&Test" while the server is still to be found: the search starts (or goes on) in
    // the test's place, and true comes back; false when the test may go.
    bool SearchInsteadOfTest();
    bool Searching() const { return !m_searching.isEmpty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSenderLeft();
    // Whether the server field may take a found server without a question.
    bool ServerFree() const;
    void StartSearch(const QString& address);
    void CancelSearch();
    void OnFinished(const AccountSearchResult& result);
    void Offer(const AccountSearchResult& result);
    // Puts the account into the fields; replaceLogin also where the user typed one.
    void Fill(const AccountSearchResult& result, bool replaceLogin);

    Fields m_fields;
    RunWindow& m_window;
    QThread m_thread;
    AccountSearch* m_search = nullptr; // lives on m_thread
    QString m_searching;               // the address searched for now; empty: none
    QString m_lastAddress;             // the address of the last search, or the field's when first entered
    bool m_entered = false;
    QString m_filledServer; // what the last search put into the fields
    QString m_filledLogin;
    QSet<QString> m_asked;         // found servers the user was asked about
    QSet<QString> m_warnedDomains; // domains whose missing SPF and DMARC were told
};

#include "app/accountslot.h"

#include "account/accountsearch.h"
#include "account/accounttexts.h"
#include "mailbox/imapserver.h"
#include "mailbox/mailboxserver.h"
#include "settings/settingsstore.h"

#include <QEvent>
#include <QLineEdit>

namespace {

using namespace AccountText;

// Whether two texts name the same IMAP server, however they are written.
bool SameImapServer(const QString& a, const QString& b)
{
    const std::optional<ImapServerAddress> first = ParseImapServer(a);
    const std::optional<ImapServerAddress> second = ParseImapServer(b);
    return first && second && first->host.compare(second->host, Qt::CaseInsensitive) == 0 &&
           first->port == second->port && first->implicitTls == second->implicitTls;
}

} // namespace

AccountSlot::AccountSlot(const Fields& fields, RunWindow& window)
    : QObject(fields.server), m_fields(fields), m_window(window)
{
    qRegisterMetaType<AccountSearchResult>();
    m_search = new AccountSearch;
    m_search->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_search, &QObject::deleteLater);
    connect(m_search, &AccountSearch::Finished, this, &AccountSlot::OnFinished);
    m_thread.setObjectName(QStringLiteral("Kontosuche"));
    m_thread.start();
    m_fields.senderAddress->installEventFilter(this);
}

AccountSlot::~AccountSlot()
{
    // Nothing on the search's thread blocks: its lookups run on threads of their own.
    QMetaObject::invokeMethod(m_search, [search = m_search] { search->Cancel(); });
    m_thread.quit();
    m_thread.wait();
}

bool AccountSlot::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_fields.senderAddress) {
        if (event->type() == QEvent::FocusIn && !m_entered) {
            // What the field held when it was first entered is no new address.
            m_entered = true;
            m_lastAddress = m_fields.senderAddress->text().trimmed();
        } else if (event->type() == QEvent::FocusOut) {
            OnSenderLeft();
        }
    }
    return QObject::eventFilter(watched, event);
}

void AccountSlot::OnSenderLeft()
{
    const QString address = m_fields.senderAddress->text().trimmed();
    const bool wasSearching = Searching();
    if (wasSearching)
        CancelSearch();
    if (address == m_lastAddress || !Searchable(address) || !ServerFree()) {
        if (wasSearching)
            m_window.SetStatusText(kCancelled);
        return;
    }
    StartSearch(address);
}

bool AccountSlot::ServerFree() const
{
    const QString server = m_fields.server->text().trimmed();
    return server.isEmpty() || server == kFirstStartServer || server == m_filledServer;
}

bool AccountSlot::SearchInsteadOfTest()
{
    if (Searching())
        return true;
    const QString address = m_fields.senderAddress->text().trimmed();
    if (!Searchable(address) || !ServerFree() || m_fields.server->text().trimmed() == m_filledServer)
        return false;
    StartSearch(address);
    return true;
}

void AccountSlot::StartSearch(const QString& address)
{
    m_searching = address;
    m_lastAddress = address;
    m_window.SetStatusText(kSearching.arg(address));
    QMetaObject::invokeMethod(m_search, [search = m_search, address, providers = LoadProviders()] {
        search->Start(address, providers);
    });
}

void AccountSlot::CancelSearch()
{
    m_searching.clear();
    QMetaObject::invokeMethod(m_search, [search = m_search] { search->Cancel(); });
}

void AccountSlot::OnFinished(const AccountSearchResult& result)
{
    // A search cancelled on the window's side may still have answered on its own.
    if (result.address != m_searching)
        return;
    m_searching.clear();
    if (!result.account) {
        m_window.SetStatusText(kNotFound.arg(result.address));
        return;
    }
    Offer(result);
}

void AccountSlot::Offer(const AccountSearchResult& result)
{
    const FoundAccount& account = *result.account;
    const QString typed = m_fields.server->text().trimmed();
    const bool replacesTyped = !ServerFree() && typed.compare(account.smtpServer, Qt::CaseInsensitive) != 0;
    QString question;
    if (!account.foreignHost.isEmpty())
        question = kForeignQuestion.arg(result.address, account.foreignHost, SourceName(account),
                                        DomainOf(result.address));
    else if (replacesTyped)
        question = kReplaceQuestion.arg(result.address, account.smtpServer, SourceName(account), typed);
    if (question.isEmpty())
        return Fill(result, false);
    if (m_asked.contains(account.smtpServer)) {
        m_window.SetStatusText(kDeclined.arg(account.smtpServer));
        return;
    }
    m_asked.insert(account.smtpServer);
    m_window.Ask(question, [this, result, replacesTyped](RunWindow::Answer answer) {
        if (answer == RunWindow::Answer::Yes)
            Fill(result, replacesTyped);
        else
            m_window.SetStatusText(kDeclined.arg(result.account->smtpServer));
    });
}

void AccountSlot::Fill(const AccountSearchResult& result, bool replaceLogin)
{
    const FoundAccount& account = *result.account;
    AccountSettings stored{.server = account.smtpServer};
    // The login goes with the server where the user left it to the program.
    const QString login = m_fields.login->text().trimmed();
    if (replaceLogin || login.isEmpty() || login == kFirstStartLogin || login == m_filledLogin) {
        m_fields.login->setText(account.login);
        m_fields.login->setCursorPosition(0);
        stored.login = m_filledLogin = account.login;
    }
    // The server last: its field tells the sign-in whether the password gives way.
    m_fields.server->setText(account.smtpServer);
    m_fields.server->setCursorPosition(0);
    m_filledServer = account.smtpServer;
    // A mailbox the check would not take by itself is remembered; one it would, or that
    // belonged to the account before, is not.
    const bool ownMailbox = !account.imapServer.isEmpty() &&
                            !SameImapServer(account.imapServer, DerivedMailboxServer(account.smtpServer));
    if (ownMailbox || !StoredImapServer().isEmpty())
        stored.imapServer = ownMailbox ? account.imapServer : QString();
    StoreAccountSettings(stored);
    QString line = FoundLine(account);
    const QString domain = DomainOf(result.address);
    if (result.domain.looked && !result.domain.spf && !result.domain.dmarc &&
        !m_warnedDomains.contains(domain)) {
        m_warnedDomains.insert(domain);
        line += u' ' + kNoSenderAuthentication.arg(domain);
    }
    m_window.SetStatusText(line);
}

#pragma once
// What the window says about a search for the account: the status line of what was
// found and from where, what the provider needs first, and the questions before a
// found server takes a field's place, in one place for the window and whoever checks
// what it said.

#include "account/foundaccount.h"

#include <QString>

namespace AccountText {

inline const QString kSearching = QStringLiteral("Server für \u201E%1\u201C wird gesucht …");
inline const QString kCancelled = QStringLiteral("Die Suche nach dem Server wurde abgebrochen.");
inline const QString kNotFound =
    QStringLiteral("Zu \u201E%1\u201C wurde kein Server gefunden. Bitte den SMTP-Server und den Login selbst "
                   "eintragen (siehe Hilfe).");
// "Server gefunden (Anbieterliste): mail.gmx.net:587, STARTTLS, Anmeldung mit Passwort."
inline const QString kFound = QStringLiteral("Server gefunden (%1): %2, %3");
inline const QString kDeclined = QStringLiteral(
    "Der gefundene Server \u201E%1\u201C wurde nicht übernommen; der SMTP-Server bleibt, wie er ist.");
inline const QString kForeignQuestion = QStringLiteral(
    "Für \u201E%1\u201C wurde der Server \u201E%2\u201C gefunden (%3). Er gehört nicht zur Domain "
    "\u201E%4\u201C und "
    "steht nicht in der Liste der Anbieter. Einträge im DNS und Dateien im Netz lassen sich fälschen.\r\r"
    "Soll Quorvel Login und Passwort an diesen Server senden?");
inline const QString kReplaceQuestion = QStringLiteral(
    "Für \u201E%1\u201C wurde der Server \u201E%2\u201C gefunden (%3).\r\rSoll er den eingetragenen "
    "Server \u201E%4\u201C ersetzen?");
inline const QString kSwitchOn = QStringLiteral(
    "Bei \u201E%1\u201C muss zuerst in den Einstellungen des Postfachs \u201E%2\u201C eingeschaltet "
    "werden.");
inline const QString kAppPassword = QStringLiteral("\u201E%1\u201C nimmt von Programmen wie diesem nur ein "
                                                   "App-Passwort an; es wird in den Sicherheitseinstellungen "
                                                   "des Kontos erzeugt.");
inline const QString kMailPassword =
    QStringLiteral("\u201E%1\u201C nimmt hier nur das eigene E-Mail-Passwort an, das im Kundencenter "
                   "festgelegt wird, nicht das "
                   "Passwort des Kundenkontos.");
inline const QString kNoSenderAuthentication = QStringLiteral(
    "Für \u201E%1\u201C sind weder SPF noch DMARC eingetragen: Große Anbieter können das Mailing "
    "ablehnen.");

// Where the account was found: "Anbieterliste", "Konfigurationsdatei von autoconfig.example.org" …
QString SourceName(const FoundAccount& account);
// "mail.gmx.net:587, STARTTLS" and "Anmeldung mit Passwort." for the status line.
QString ServerDescription(const QString& smtpServer);
QString SignInDescription(SignInKind kind);
// The whole status line: what was found, from where, and what the provider needs first.
QString FoundLine(const FoundAccount& account);

} // namespace AccountText

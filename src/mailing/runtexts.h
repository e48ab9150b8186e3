#pragma once
// What a run says: the texts of the status bar, of its notices and of its questions,
// in one place for the run and for whoever checks what it said.

#include "mailing/pacing.h"

#include <QString>

#include <initializer_list>
#include <utility>

namespace RunText {

inline const QString kNoAddress =
    QStringLiteral("Die Adressliste enthält keine Adresse. Es wurde keine Email verschickt.");
inline const QString kReading = QStringLiteral("Adressliste wird gelesen ");
inline const QString kWaiting = QStringLiteral("Versand läuft, warte auf nächsten SMTP-Zugriff ");
inline const QString kFinished = QStringLiteral("Fertig.");
// "Fertig: 955 gesendet, 3 fehlgeschlagen, …" and then the record.
inline const QString kFinishedCounted = QStringLiteral("Fertig: %1. %2");
inline const QString kRecordNamed = QStringLiteral("Versandprotokoll: %1");
inline const QString kFinishNotWritten =
    QStringLiteral(" (dass der Versand zu Ende ist, ließ sich darin nicht vermerken)");
inline const QString kNoRecord = QStringLiteral(
    "Kein Versandprotokoll: Weder neben der Adressdatei noch im Ordner „%1“ ließ es sich anlegen.");
// The time of the next try first: the status bar is narrow, and the server's reply may be long.
inline const QString kWaitingForServer = QStringLiteral(
    "Warten auf den Server bis %2 Uhr (noch %3): Er nimmt vorerst keine Nachrichten an („%1“) ");
// While the run keeps to what the server allows: "Der Server erlaubt etwa 20 Nachrichten
// pro Minute – Versand im Takt des Servers".
inline const QString kServerPace =
    QStringLiteral("Der Server erlaubt etwa %1 pro %2 – Versand im Takt des Servers");
// The server refused for a while and then took more than before: the run goes on at
// the pace chosen.
inline const QString kServerPaused =
    QStringLiteral("Der Server hat kurz pausiert – Versand im gewählten Tempo");
// A new connection after so many messages: "Der Server erlaubt höchstens 10 Nachrichten je
// Verbindung – Versand im gewählten Tempo".
inline const QString kPerConnection =
    QStringLiteral("Der Server erlaubt höchstens %1 je Verbindung – Versand im gewählten Tempo");
// The window's allowance is used up: the run waits for the next one.
inline const QString kWaitingForPace = QStringLiteral("Warten auf den Server bis %1 Uhr (noch %2): %3 ");
inline const QString kStoppedForToday =
    QStringLiteral("Versand angehalten: Der Server nimmt heute keine weiteren Nachrichten an. %1");
inline const QString kStoppedForTodayNotice = QStringLiteral(
    "Der Server nimmt heute keine weiteren Nachrichten von diesem Absender an. Er antwortete:\r\r„%1“\r\r"
    "Die übrigen Adressen können später mit „Mailing starten“ verschickt werden; angeschrieben werden "
    "dann nur die, die den Newsletter noch nicht erhalten haben.");
inline const QString kGivenUp =
    QStringLiteral("Versand angehalten: Der Server hat zwei Stunden lang keine Nachricht angenommen. %1");
inline const QString kGivenUpNotice = QStringLiteral(
    "Der Server hat zwei Stunden lang keine Nachricht angenommen; zuletzt antwortete er:\r\r„%1“\r\r"
    "Die übrigen Adressen können später mit „Mailing starten“ verschickt werden.");
inline const QString kListBusy = QStringLiteral(
    "An diese Adressliste läuft gerade ein Mailing, in einem anderen Fenster des Programms. Hier wurde "
    "nichts verschickt.\r\rWenn jenes Mailing zu Ende ist, geht es mit „Mailing starten“ für die "
    "Adressen weiter, die den Newsletter dann noch nicht erhalten haben.");
inline const QString kNoListLock = QStringLiteral(
    "Das Mailing kann nicht starten: Weder neben der Adressdatei noch im Ordner „%1“ lässt sich die "
    "Sperrdatei anlegen, die verhindert, dass zwei Fenster dieselbe Liste zugleich anschreiben. Es wurde "
    "nichts verschickt.");
inline const QString kHaltReason =
    QStringLiteral("Versand angehalten, weil sich das Versandprotokoll nicht weiterschreiben ließ");
inline const QString kRecordNotWrittenNotice = QStringLiteral(
    "Der Versand wurde angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben (ist der "
    "Datenträger voll oder schreibgeschützt?). Ohne das Protokoll könnte ein späterer Versand Adressen "
    "doppelt anschreiben.\r\rSobald es sich wieder schreiben lässt, geht es mit „Mailing starten“ für die "
    "noch offenen Adressen weiter.");
inline const QString kRecordNotWritten =
    QStringLiteral("Versand angehalten: Das Versandprotokoll „%1“ ließ sich nicht weiterschreiben.");
inline const QString kResumeQuestion = QStringLiteral(
    "Ein früherer Versand dieses Newsletters an diese Adressliste wurde am %1 um %2 nach %3 von %4 "
    "Adressen unterbrochen.\r\rSollen jetzt nur die %5 noch offenen Adressen angeschrieben werden?\r\r"
    "„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
inline const QString kFinishedResumeQuestion = QStringLiteral(
    "Ein früherer Versand dieses Newsletters an diese Adressliste ging am %1 um %2 zu Ende; %3 den "
    "Newsletter noch nicht erhalten, weil der Server sie vorübergehend abgelehnt hat.\r\rSollen jetzt nur "
    "%4 angeschrieben werden?\r\r„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
inline const QString kStatelessResumeQuestion = QStringLiteral(
    "Neben der Adressliste liegt das Versandprotokoll „%1“ eines früheren Versands; seine Zustandsdatei "
    "fehlt oder ist beschädigt, deshalb lässt sich nicht feststellen, ob es derselbe Newsletter war. Nach "
    "dem Protokoll sind %2 Adressen schon erledigt.\r\rSollen jetzt nur die %3 noch offenen Adressen "
    "angeschrieben werden?\r\r„Nein“ verschickt den Newsletter noch einmal an alle Adressen.");
inline const QString kUnreadableRecordQuestion = QStringLiteral(
    "Ein früheres Versandprotokoll dieser Adressliste lässt sich nicht lesen:\r\r„%1“\r\rOb und an welche "
    "Adressen der Newsletter damals schon ging, ist deshalb unbekannt. Sollen jetzt trotzdem alle "
    "Adressen angeschrieben werden?\r\r„Nein“ und „Abbrechen“ verschicken nichts.");
inline const QString kAttachmentGone =
    QStringLiteral("Der Anhang „%1“ ist nicht mehr vorhanden; die Nachricht wurde nicht verschickt.");
inline const QString kNotSubmitted = QStringLiteral("Nicht verschickt: Das Programm wurde beendet.");
inline const QString kUnsubscribeListUnreadable = QStringLiteral(
    "Die Abmeldeliste „%1“ lässt sich nicht lesen. Der Versand wurde nicht gestartet: Wer sich abgemeldet "
    "hat, darf den Newsletter nicht mehr erhalten.\r\rBitte schließen Sie die Datei in anderen Programmen "
    "oder prüfen Sie, ob Sie sie lesen dürfen, und starten Sie den Versand dann noch einmal.");
inline const QString kNotStarted =
    QStringLiteral("Versand nicht gestartet: Die Abmeldeliste „%1“ lässt sich nicht lesen.");
inline const QString kUnknownError = QStringLiteral("Unbekannter Fehler");
// An account signed in with a provider whose sign-in no longer holds.
inline const QString kSignInLost =
    QStringLiteral("Versand angehalten: Die Anmeldung beim Anbieter gilt nicht mehr. %1");
inline const QString kSignInLostRest = QStringLiteral(
    "Nach der neuen Anmeldung geht es mit „Mailing starten“ für die noch offenen Adressen weiter; "
    "wer den Newsletter schon erhalten hat, bekommt ihn nicht noch einmal.");
inline const QString kSignInQuestion = QStringLiteral("Jetzt anmelden?");
// Waits for the provider's sign-in service when no access token came: "%1" why, "%2" when again.
inline const QString kWaitingForToken = QStringLiteral("Warten auf den Anmeldedienst bis %2 Uhr: %1 ");
// A password login refused because the provider takes no passwords there: "%1" the
// address, "%2" what it means, "%3" the server's answer.
inline const QString kPasswordsOffNotice =
    QStringLiteral("Die Email an %1 wurde nicht verschickt. %2\r\rDer Server antwortete:\r\r„%3“");
inline const QString kPasswordsOff = QStringLiteral("Versand angehalten: „%1“ nimmt kein Passwort an. %2");

// After a refusal because the sender's domain is not authenticated: in the report and
// in the run's last word.
inline const QString kUnauthenticatedDomain =
    QStringLiteral("Der empfangende Anbieter nimmt Nachrichten dieser Absender-Domain nur mit SPF-, DKIM- "
                   "und DMARC-Einträgen "
                   "an; wer die Domain verwaltet, muss sie beim Anbieter der Domain eintragen.");

// "Versand läuft, aktuelle Adresse (3 von 120): anna@example.org ", with "Test-" before
// it for a test; position counts from 1.
QString Serving(qint64 position, qint64 count, const QString& address, bool test);
// "955 gesendet, 3 abgelehnt": the messages sent, then each other count that is not 0
// with its word.
QString Counts(qint64 sent, std::initializer_list<std::pair<qint64, const char*>> others);
// "eine Adresse hat" or "3 Adressen haben".
QString AddressesHave(qsizetype count);
// "diese Adresse" or "diese 3 Adressen".
QString TheseAddresses(qsizetype count);
// kServerPace for an allowance: per minute, or per hour for an hour's window and for
// less than one a minute.
QString ServerPace(const Allowance& allowance);
// What the run believes of the server while it sends: kServerPace, kServerPaused,
// kPerConnection, or kWaiting when it believes nothing that changes the pace.
QString PaceStatus(const Pacing& pacing);
// "45 s" or "2 min 5 s": what is left of a wait, rounded up to whole seconds.
QString TimeLeft(qint64 remainingMs);

} // namespace RunText

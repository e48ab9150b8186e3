#pragma once
// What a session says: why a message was not sent, and the lines its log adds to
// what went over the wire, in one place for the session, its transactions and
// channel, and whoever checks what they said. A server is named as
// SmtpServerAddress::HostPort gives it.

#include <QString>

namespace SessionText {

// The connection
inline const QString kConnecting = QStringLiteral("Verbindung zu %1");
inline const QString kReusing = QStringLiteral("Die offene Verbindung zu %1 wird weiter benutzt.");
inline const QString kCarriedOver = QStringLiteral(
    "Der Server hat die offene Verbindung beendet, bevor er die Nachricht annahm; sie geht über eine neue "
    "Verbindung.");
inline const QString kBusy = QStringLiteral("Interner Fehler: Es wird schon eine Nachricht gesendet.");
inline const QString kNotFound = QStringLiteral("Der Server \u201E%1\u201C wurde nicht gefunden.");
inline const QString kNoConnection = QStringLiteral(
    "Keine Verbindung zum Server \u201E%1\u201C möglich (abgelehnt oder nicht erreichbar). (%2)");
inline const QString kTimeout =
    QStringLiteral("Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet.");
inline const QString kClosed =
    QStringLiteral("Der Server hat den Auftrag abgelehnt oder die Verbindung beendet.");
inline const QString kGreetingRefused = QStringLiteral("Der Server hat die Verbindung abgelehnt.");

// What the server sent
inline const QString kUnfit =
    QStringLiteral("Der Server hat mit %1 geantwortet, was an dieser Stelle keine gültige Antwort "
                   "ist; die Verbindung wurde abgebrochen.");
inline const QString kOutOfTurn =
    QStringLiteral("Der Server hat geantwortet, ohne gefragt zu sein; die Verbindung wurde abgebrochen.");
// Marks a line of the log that the server sent without being asked.
inline const QString kOutOfTurnMark = QStringLiteral("(unaufgefordert) ");
inline const QString kLineTooLong =
    QStringLiteral("Der Server hat eine Antwortzeile geschickt, die zu lang ist "
                   "(mehr als %1 Bytes); die Verbindung wurde abgebrochen.");
inline const QString kTooManyLines = QStringLiteral(
    "Der Server hat eine Antwort von mehr als %1 Zeilen geschickt; die Verbindung wurde abgebrochen.");
inline const QString kMixedCodes =
    QStringLiteral("Der Server hat eine Antwort geschickt, deren Zeilen verschiedene Codes tragen; "
                   "die Verbindung wurde abgebrochen.");
inline const QString kNotAReply = QStringLiteral(
    "Der Server hat etwas geschickt, das keine SMTP-Antwort ist; die Verbindung wurde abgebrochen.");

// TLS
inline const QString kEncrypted = QStringLiteral("(Verschlüsselt: %1, %2)");
inline const QString kTlsFailed =
    QStringLiteral("Die verschlüsselte Verbindung zum Server kam nicht zustande.");
// The server, and what was wrong with its certificate.
inline const QString kUntrustedCertificate =
    QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht zu "
                   "\u201E%1\u201C; die Verbindung wurde abgebrochen. (%2)");
inline const QString kAddressNotNamed =
    QStringLiteral("Es nennt die IP-Adresse %1 nicht unter seinen alternativen Namen.");
inline const QString kNoStartTls =
    QStringLiteral("Der Server bietet keine Verschlüsselung (STARTTLS) an; Anmeldename und Kennwort "
                   "werden nicht unverschlüsselt gesendet.");
inline const QString kTlsStripped =
    QStringLiteral("Der Server \u201E%1\u201C hat bisher verschlüsselt (STARTTLS), diesmal nicht. Jemand "
                   "zwischen Programm und Server könnte die Verschlüsselung unterdrückt haben; die "
                   "Nachricht wurde nicht unverschlüsselt gesendet.");

// The login
inline const QString kNoMechanism = QStringLiteral(
    "Der Server bietet kein Anmeldeverfahren an, das das Programm beherrscht (angeboten: %1).");
inline const QString kNoTokenMechanism =
    QStringLiteral("Der Server bietet kein Anmeldeverfahren mit Zugangstoken an, das das Programm beherrscht "
                   "(angeboten: %1).");
inline const QString kLoginRefused = QStringLiteral("Der Server hat die Anmeldung abgelehnt.");
inline const QString kTokenRefused =
    QStringLiteral("Der Server hat die Anmeldung mit dem Zugangstoken des Anbieters abgelehnt.");
// "%1" the error a server sends about a refused token (JSON), as far as the log shows it.
inline const QString kTokenError = QStringLiteral("(Fehler des Servers zum Zugangstoken: %1)");
constexpr qsizetype kTokenErrorShown = 300;
// How the log shows the empty answer that lets the server refuse a token.
inline const QString kEmptyLine = QStringLiteral("(leere Zeile)");
inline const QString kLoginEndless =
    QStringLiteral("Der Server hat die Anmeldung nicht beendet, obwohl das Programm sie abgebrochen hat; "
                   "die Verbindung wurde abgebrochen.");
inline const QString kLoginTimeout =
    QStringLiteral("Zeitüberschreitung: Die Anmeldung beim Server wurde nicht rechtzeitig abgeschlossen.");

// The message
inline const QString kTooLarge =
    QStringLiteral("Die Nachricht ist mit %1 Bytes größer, als der Server annimmt "
                   "(höchstens %2 Bytes). Sie wurde nicht gesendet.");
inline const QString kNoSmtpUtf8 =
    QStringLiteral("Die Adresse %1 enthält vor dem \u201E@\u201C Zeichen, die der Server nicht annimmt: "
                   "Er bietet keine internationalisierten Adressen (SMTPUTF8) an. Die Nachricht wurde "
                   "nicht gesendet.");
inline const QString kSenderRefused = QStringLiteral("Der Server hat den Absender abgelehnt.");
inline const QString kRecipientRefused = QStringLiteral("Der Server hat den Empfänger abgelehnt.");
inline const QString kMessageRefused = QStringLiteral("Der Server hat die Nachricht nicht angenommen.");
// After why an attachment could not be sent.
inline const QString kNotDelivered = QStringLiteral(" Die Nachricht wurde nicht zugestellt.");
inline const QString kDataSent = QStringLiteral("(Nachricht: %1 Bytes)");
inline const QString kDataBroken = QStringLiteral("(Nachricht: %1 Bytes, abgebrochen)");
inline const QString kDataCut = QStringLiteral("(Nachricht: %1 Bytes, unvollständig)");

} // namespace SessionText

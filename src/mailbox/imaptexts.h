#pragma once
// What the IMAP session says when a call fails, in one place for the session and
// whoever checks what it said. Each text is German, for the status line of the
// mailbox check.

#include <QString>

namespace ImapText {

inline const QString kTimeout =
    QStringLiteral("Zeitüberschreitung: Der IMAP-Server hat nicht rechtzeitig geantwortet.");
// A server that keeps talking without ever finishing what it was asked.
inline const QString kDeadline =
    QStringLiteral("Zeitüberschreitung: Der IMAP-Server hat die Anfrage nicht innerhalb von %1 Sekunden "
                   "abgeschlossen; die Verbindung wurde abgebrochen.");
inline const QString kClosed = QStringLiteral("Der IMAP-Server hat die Verbindung beendet.");
inline const QString kOutOfTurn = QStringLiteral(
    "Der IMAP-Server hat auf einen Befehl geantwortet, der nicht gestellt war; die Verbindung wurde "
    "abgebrochen.");
inline const QString kNoStartTls = QStringLiteral(
    "Der IMAP-Server bietet keine Verschlüsselung (STARTTLS) an; Anmeldename und Kennwort werden nicht "
    "unverschlüsselt gesendet.");
inline const QString kStartTlsRefused =
    QStringLiteral("Der IMAP-Server hat die Verschlüsselung (STARTTLS) abgelehnt.");
inline const QString kTlsFailed =
    QStringLiteral("Die verschlüsselte Verbindung zum IMAP-Server kam nicht zustande.");
inline const QString kUntrustedCertificate = QStringLiteral(
    "Das Zertifikat des IMAP-Servers ist nicht vertrauenswürdig oder gehört nicht zu \u201E%1\u201C; "
    "die Verbindung wurde abgebrochen. (%2)");
inline const QString kNotFound = QStringLiteral("Der IMAP-Server \u201E%1\u201C wurde nicht gefunden.");
inline const QString kNoConnection = QStringLiteral(
    "Keine Verbindung zum IMAP-Server \u201E%1\u201C möglich (abgelehnt oder nicht erreichbar). (%2)");
inline const QString kGreetingRefused = QStringLiteral("Der IMAP-Server hat die Verbindung abgelehnt.");
inline const QString kLoginRefused = QStringLiteral("Der IMAP-Server hat die Anmeldung abgelehnt.");
inline const QString kTokenRefused =
    QStringLiteral("Der IMAP-Server hat den Zugangsschlüssel (OAuth) abgelehnt.");
inline const QString kNoTokenLogin =
    QStringLiteral("Der IMAP-Server bietet keine Anmeldung mit Zugangsschlüssel (OAuth) an.");
inline const QString kNoLoginMechanism =
    QStringLiteral("Der IMAP-Server bietet kein Anmeldeverfahren an, das das Programm beherrscht.");
inline const QString kExamineRefused =
    QStringLiteral("Der IMAP-Server hat das Öffnen des Posteingangs abgelehnt.");
inline const QString kFetchRefused =
    QStringLiteral("Der IMAP-Server hat das Lesen der Nachrichten abgelehnt.");
inline const QString kBusy = QStringLiteral("Interner Fehler: Die IMAP-Sitzung ist noch beschäftigt.");
inline const QString kNotOpen = QStringLiteral("Interner Fehler: Die IMAP-Sitzung ist nicht angemeldet.");

// What the response reader refused.
inline const QString kLineTooLong =
    QStringLiteral("Der IMAP-Server hat eine Antwortzeile geschickt, die zu lang ist (mehr als %1 Bytes); "
                   "die Verbindung wurde abgebrochen.");
inline const QString kLiteralTooLarge = QStringLiteral(
    "Der IMAP-Server hat mehr Daten geschickt als verlangt; die Verbindung wurde abgebrochen.");
inline const QString kNotAResponse = QStringLiteral(
    "Der IMAP-Server hat etwas geschickt, das keine IMAP-Antwort ist; die Verbindung wurde abgebrochen.");

} // namespace ImapText

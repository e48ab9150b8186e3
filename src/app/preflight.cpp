#include "app/preflight.h"

#include "desktop/platform.h"
#include "mailing/addresslist.h"
#include "mailing/windowwait.h"
#include "text/files.h"
#include "text/placeholders.h"
#include "text/textfunctions.h"

#include <QDir>

namespace {

const QString kAttachmentMissing =
    QStringLiteral("Die für den Email-Anhang vorgesehene Datei konnte nicht gefunden werden.\\n\\n"
                   "Soll der Versand trotzdem gestartet werden?");

const QString kUnknownPlaceholders =
    QStringLiteral("Zu diesen Platzhaltern in Betreff oder Text hat die Adressdatei keine Spalte:\r\r%1");
const QString kUnreadableAddressFile = QStringLiteral(
    "Die Adressdatei „%1“ lässt sich nicht lesen, daher lassen sich diese Platzhalter nicht füllen:\r\r%2");
const QString kUnclosedPlaceholders =
    QStringLiteral("Diese Platzhalter sind nicht mit „}“ geschlossen:\r\r%1");
const QString kNothingSent =
    QStringLiteral("Es wurde keine Email verschickt. Geschweifte Klammern, die im "
                   "Text selbst stehen sollen, werden doppelt geschrieben: {{ und }}.");

QString Braced(const QStringList& names)
{
    QStringList braced;
    for (const QString& name : names)
        braced << u'{' + name + u'}';
    return braced.join(QStringLiteral(", "));
}

} // namespace

bool PreflightCheck(const QString& attachmentText)
{
    if (attachmentText.isEmpty())
        return true;
    if (FileExists(attachmentText))
        return true;
    return MsgBox(FormatText(kAttachmentMissing), MsgBoxStyle::YesNo | MsgBoxStyle::Question |
                                                      MsgBoxStyle::DefaultButton2) == MsgBoxResult::Yes;
}

bool PlaceholderCheck(const QString& subject, const QString& text, const QString& addressFile)
{
    PlaceholderScan scan = ScanPlaceholders(subject);
    const PlaceholderScan inText = ScanPlaceholders(text);
    for (const QString& name : inText.names) {
        if (!scan.names.contains(name))
            scan.names << name;
    }
    scan.unclosed << inText.unclosed;
    if (scan.names.isEmpty() && scan.unclosed.isEmpty())
        return true;

    // A long list takes a moment to read: the window goes on meanwhile.
    struct Columns
    {
        bool readable = false;
        QStringList keys{};
    };
    const Columns columns = AwayFromWindow([&](std::stop_token) {
        const std::optional<QByteArray> bytes = ReadCompleteFile(addressFile);
        Columns found{.readable = bytes.has_value(), .keys = {}};
        for (const QString& column : bytes ? AddressList::ColumnsOf(*bytes) : QStringList())
            found.keys << FieldKey(column);
        return found;
    });
    const bool bytes = columns.readable;
    const QStringList& columnKeys = columns.keys;
    QStringList unknown;
    for (const QString& name : scan.names) {
        if (FieldIndex(columnKeys, name) < 0)
            unknown << name;
    }
    if (unknown.isEmpty() && scan.unclosed.isEmpty())
        return true;

    QStringList parts;
    if (!unknown.isEmpty()) {
        parts << (bytes ? kUnknownPlaceholders.arg(Braced(unknown))
                        : kUnreadableAddressFile.arg(QDir::toNativeSeparators(addressFile), Braced(unknown)));
    }
    if (!scan.unclosed.isEmpty()) {
        QStringList shown;
        for (const QString& fragment : scan.unclosed)
            shown << QStringLiteral("„%1“").arg(fragment);
        parts << kUnclosedPlaceholders.arg(shown.join(QStringLiteral(", ")));
    }
    parts << kNothingSent;
    MsgBox(parts.join(QStringLiteral("\r\r")), MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
    return false;
}

#include "app/preflight.h"

#include "desktop/platform.h"
#include "mailing/addresslist.h"
#include "text/asynctask.h"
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

namespace {

struct Columns
{
    bool readable = false;
    QStringList keys{};
};

// The box that says which placeholders cannot be filled; none when all can.
QString PlaceholderProblems(const PlaceholderScan& scan, const Columns& columns, const QString& addressFile)
{
    QStringList unknown;
    for (const QString& name : scan.names) {
        if (FieldIndex(columns.keys, name) < 0)
            unknown << name;
    }
    if (unknown.isEmpty() && scan.unclosed.isEmpty())
        return {};
    QStringList parts;
    if (!unknown.isEmpty()) {
        parts << (columns.readable
                      ? kUnknownPlaceholders.arg(Braced(unknown))
                      : kUnreadableAddressFile.arg(QDir::toNativeSeparators(addressFile), Braced(unknown)));
    }
    if (!scan.unclosed.isEmpty()) {
        QStringList shown;
        for (const QString& fragment : scan.unclosed)
            shown << QStringLiteral("„%1“").arg(fragment);
        parts << kUnclosedPlaceholders.arg(shown.join(QStringLiteral(", ")));
    }
    parts << kNothingSent;
    return parts.join(QStringLiteral("\r\r"));
}

} // namespace

void PlaceholderCheck(const QString& subject, const QString& text, const QString& addressFile,
                      SerialWorker& worker, QObject* context, std::function<void(bool passed)> done)
{
    PlaceholderScan scan = ScanPlaceholders(subject);
    const PlaceholderScan inText = ScanPlaceholders(text);
    for (const QString& name : inText.names) {
        if (!scan.names.contains(name))
            scan.names << name;
    }
    scan.unclosed << inText.unclosed;
    if (scan.names.isEmpty() && scan.unclosed.isEmpty()) {
        done(true);
        return;
    }
    // A long list takes a moment to read: the window goes on meanwhile.
    worker.Run(
        context,
        [addressFile] {
            const std::optional<QByteArray> bytes = ReadCompleteFile(addressFile);
            Columns found{.readable = bytes.has_value(), .keys = {}};
            for (const QString& column : bytes ? AddressList::ColumnsOf(*bytes) : QStringList())
                found.keys << FieldKey(column);
            return found;
        },
        [scan, addressFile, done = std::move(done)](const Columns& columns) {
            const QString problems = PlaceholderProblems(scan, columns, addressFile);
            if (!problems.isEmpty())
                MsgBox(problems, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
            done(problems.isEmpty());
        });
}

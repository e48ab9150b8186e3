#include "start/preflight.h"

#include "desktop/platform.h"
#include "text/asynctask.h"
#include "text/files.h"
#include "text/textfunctions.h"

#include <QDir>

namespace {

const QString kConfirmStart = QStringLiteral("Soll das Mailing jetzt wirklich starten?");
const QString kAddressFileMissing =
    QStringLiteral("Die angegebene Adressdatei konnte nicht geöffnet werden.");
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

std::shared_ptr<ReadAddressFile> ReadAddressFileAt(const QString& addressFile)
{
    auto read = std::make_shared<ReadAddressFile>();
    std::optional<QByteArray> bytes = ReadCompleteFile(addressFile);
    read->readable = bytes.has_value();
    if (bytes)
        read->list = AddressList::FromBytes(std::move(*bytes));
    return read;
}

bool ConfirmStart()
{
    return MsgBox(kConfirmStart, MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2) ==
           MsgBoxResult::Yes;
}

bool AddressFileThere(const QString& addressFile)
{
    if (FileExists(addressFile))
        return true;
    MsgBox(kAddressFileMissing, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
    return false;
}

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

PlaceholderScan PlaceholdersOf(const QString& subject, const QString& text)
{
    PlaceholderScan scan = ScanPlaceholders(subject);
    const PlaceholderScan inText = ScanPlaceholders(text);
    for (const QString& name : inText.names) {
        if (!scan.names.contains(name))
            scan.names << name;
    }
    scan.unclosed << inText.unclosed;
    return scan;
}

void PlaceholderCheck(const PlaceholderScan& scan, const QString& addressFile, SerialWorker& worker,
                      QObject* context, PlaceholdersChecked done)
{
    if (!NeedsAddressFile(scan)) {
        done(true, nullptr);
        return;
    }
    // A long list takes a moment to read: the window goes on meanwhile.
    worker.Run(
        context, [addressFile] { return ReadAddressFileAt(addressFile); },
        [scan, addressFile, done = std::move(done)](const std::shared_ptr<ReadAddressFile>& read) {
            Columns columns{.readable = read && read->readable, .keys = {}};
            for (const QString& column : read ? read->list.Columns() : QStringList())
                columns.keys << FieldKey(column);
            const QString problems = PlaceholderProblems(scan, columns, addressFile);
            if (!problems.isEmpty())
                MsgBox(problems, MsgBoxStyle::OkOnly | MsgBoxStyle::Exclamation);
            done(problems.isEmpty(), read);
        });
}

// The send log: any log is cut without harm. The report cut out of a log built from
// any lines shows every one of its lines, none lost and none cut short, and its
// result line says whether the delivery was accepted: no line can pass for it.
//
// Input: separator byte, "1" for an accepted delivery (anything else: refused),
// separator, then the log lines with the separator between them.

#include "fuzzsupport.h"
#include "mailing/sendlog.h"

#include <QStringList>

namespace {

const QString kSuccessMarker = QStringLiteral("0 of 1 servers failed");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes = FuzzBytes(data, size);
    const QString raw = FuzzText(bytes);
    CleanSendLog(raw);

    QList<QByteArrayView> fields = FuzzFields(bytes, size + 1);
    const bool accepted = !fields.isEmpty() && fields.takeFirst() == "1";
    QStringList lines;
    for (const QByteArrayView field : fields)
        lines.append(FuzzText(field));
    // The mail component's lines never hold a line break of their own.
    for (QString& line : lines)
        line.replace(u'\r', u' ').replace(u'\n', u' ');
    const QStringList shown = CleanSendLog(SendLogBlock(lines, accepted)).split(QStringLiteral("\r\n"));
    FUZZ_CHECK(shown.size() == lines.size() + 1,
               Shown(lines.join(u'|')) + QStringLiteral(" -> ") + Shown(shown.join(u'|')));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(kSuccessMarker, Qt::CaseInsensitive))
            FUZZ_CHECK(shown[i].trimmed() == lines[i].trimmed(),
                       Shown(lines[i]) + QStringLiteral(" -> ") + Shown(shown[i]));
    }
    const QString resultLine = accepted ? QString() : QStringLiteral("1 of 1 servers failed");
    FUZZ_CHECK(shown.last() == resultLine, Shown(shown.last()));
    return 0;
}

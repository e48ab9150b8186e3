#include "lists/unsubscribe.h"

#include "smtp/mailaddress.h"
#include "text/files.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kListSuffix = QStringLiteral("-abmeldungen.txt");
const QString kUndeliverableSuffix = QStringLiteral("-unzustellbar.txt");
// What an address may keep as it is in a mailto URL besides letters, digits and "-._~".
const QByteArray kMailtoKeeps = "!$'()*+,;:@";

} // namespace

QString SideFilePath(const QString& addressFile, const QString& suffix)
{
    const QFileInfo address(addressFile);
    return QDir(address.absolutePath()).filePath(address.completeBaseName() + suffix);
}

QString UnsubscribeListPath(const QString& addressFile)
{
    return SideFilePath(addressFile, kListSuffix);
}

QString UndeliverableListPath(const QString& addressFile)
{
    return SideFilePath(addressFile, kUndeliverableSuffix);
}

namespace {

UnsubscribeList ReadKeyList(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    std::optional<QByteArray> bytes = ReadCompleteFile(path);
    if (!bytes)
        return {.readable = false};
    return {.keys = AddressKeysOf(std::move(*bytes))};
}

} // namespace

UnsubscribeList ReadUnsubscribeList(const QString& addressFile)
{
    return ReadKeyList(UnsubscribeListPath(addressFile));
}

UnsubscribeList ReadUndeliverableList(const QString& addressFile)
{
    return ReadKeyList(UndeliverableListPath(addressFile));
}

QByteArray ListUnsubscribeValue(const MailAddress& sender, const MailingMark& mark)
{
    const QByteArray proof = mark.proof.isEmpty() ? QByteArray() : "%20" + MarkText(mark);
    return "<mailto:" + sender.Text().toUtf8().toPercentEncoding(kMailtoKeeps) + "?subject=Abmelden" + proof +
           '>';
}

#include "settings/settingsstore.h"

#include "settings/inifile.h"
#include "settings/passwordprotect.h"
#include "text/ansi.h"
#include "text/files.h"
#include "text/textfunctions.h"

namespace {

const QString kSection = QStringLiteral("Quorvel");
const QString kFileName = QStringLiteral("Quorvel.INI");

const QStringList kNlPropKeys = {QStringLiteral("NLAbsName"), QStringLiteral("NLAbsAdr"),
                                 QStringLiteral("NLBetreff"), QStringLiteral("NLText"),
                                 QStringLiteral("NLAdrList"), QStringLiteral("NLAppend")};
const QStringList kSrvPropKeys = {QStringLiteral("SMTPServer"), QStringLiteral("SMTPLogin"),
                                  QStringLiteral("SMTPPass")};

const QString kNoPasswordText = QStringLiteral("Ihr-Login-Passwort");

QString& ReplacedSettingsFolder()
{
    static QString folder;
    return folder;
}

// NLText holds the escape form of the message text. When every character of it has
// a Windows-1252 byte it is stored as those bytes, exactly as the Windows version
// stores it. Otherwise (emoji, arrows, other scripts) it is stored as UTF-8 behind
// the UTF-8 byte-order mark EF BB BF, so that nothing turns into '?'; a value read
// back that starts with those three bytes is UTF-8. A Windows-1252 text that itself
// starts with the characters of those bytes takes the UTF-8 form too, so that it
// cannot be mistaken for one.
const QByteArray kUtf8Mark = kUtf8ByteOrderMark.toByteArray();

void WriteMessageText(const QString& escaped)
{
    QByteArray raw = ToAnsi(escaped);
    if (!IsAnsiText(escaped) || raw.startsWith(kUtf8Mark))
        raw = kUtf8Mark + escaped.toUtf8();
    // Reading drops blanks around a value and one pair of enclosing quotes, which
    // would cut blanks off the ends of the text. The escape form never holds a
    // double quote, so a pair of them around it protects those ends, and both
    // versions of the program read the value back whole.
    if (raw.startsWith(' ') || raw.endsWith(' ') || raw.startsWith('\'') || raw.startsWith('"'))
        raw = '"' + raw + '"';
    WriteIniBytes(kSection, QStringLiteral("NLText"), raw, SettingsFilePath());
}

QString ReadMessageText()
{
    bool found = false;
    const QByteArray raw = ReadIniBytes(kSection, QStringLiteral("NLText"), SettingsFilePath(), &found);
    if (!found)
        return QString();
    if (!raw.startsWith(kUtf8Mark))
        return FromAnsi(raw.left(kMaxIniValueLength));
    QString text = QString::fromUtf8(raw.mid(kUtf8Mark.size()));
    // The same length limit as every other value, without splitting a surrogate pair.
    if (text.size() > kMaxIniValueLength) {
        qsizetype length = kMaxIniValueLength;
        if (text.at(length - 1).isHighSurrogate())
            --length;
        text.truncate(length);
    }
    return text;
}

// Only a whole decimal number is an index; anything else selects no entry.
int WholeNumberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

} // namespace

SettingsFolderOverride::SettingsFolderOverride(const QString& folder)
    : ScopedOverride(ReplacedSettingsFolder(), folder)
{
}

QString SettingsFilePath()
{
    const QString& folder = ReplacedSettingsFolder();
    return (folder.isEmpty() ? AppDir() : WithTrailingSeparator(folder)) + kFileName;
}

QString ReadSetting(const QString& key, const QString& defaultValue)
{
    return ReadIniValue(kSection, key, defaultValue, SettingsFilePath());
}

void WriteSetting(const QString& key, const QString& value)
{
    WriteIniValue(kSection, key, value, SettingsFilePath());
}

FieldValues LoadSettings(int throughputCount)
{
    FieldValues values;
    values.ignoreErrors = LeadingNumber(ReadSetting(QStringLiteral("IgnoreErr"), QStringLiteral("0"))) != 0;
    values.nlProp[0] = ReadSetting(QStringLiteral("NLAbsName"), QStringLiteral("Vorname Nachname / Firma"));
    values.nlProp[1] = ReadSetting(QStringLiteral("NLAbsAdr"), QStringLiteral("newsletter@firma.example"));
    values.nlProp[2] = ReadSetting(
        QStringLiteral("NLBetreff"),
        QStringLiteral("Newsletter der Firma XY mit interessanten Tipps für die kommende Saison"));
    values.nlProp[3] = DecodeEscapes(ReadMessageText());
    values.nlProp[4] =
        ReadSetting(QStringLiteral("NLAdrList"), AppDir() + QStringLiteral("demo-adressen.txt"));
    values.nlProp[5] = ReadSetting(QStringLiteral("NLAppend"), QString());
    values.srvProp[0] = ReadSetting(QStringLiteral("SMTPServer"), QStringLiteral("smtp.firma.example"));
    values.srvProp[1] = ReadSetting(QStringLiteral("SMTPLogin"), QStringLiteral("Ihr-Login-Name"));
    values.throughputIndex =
        ClampOrDefault(WholeNumberOr(ReadSetting(QStringLiteral("SMTPSpeed"), QStringLiteral("0")), -1), 0,
                       throughputCount - 1, 0);
    const QString stored = ReadSetting(QStringLiteral("SMTPPass"), QString());
    values.srvProp[2] = stored.isEmpty() ? kNoPasswordText : ProtectPassword(stored, false);
    return values;
}

void StoreNlProp(int index, const QString& text)
{
    const QString key = PickText(index, kNlPropKeys);
    if (key.isEmpty())
        return;
    if (index == 3)
        WriteMessageText(EncodeEscapes(text));
    else
        WriteSetting(key, text);
}

void StoreSrvProp(int index, const QString& text)
{
    const QString key = PickText(index, kSrvPropKeys);
    if (key.isEmpty())
        return;
    WriteSetting(key, index == 2 ? ProtectPassword(text, true) : text);
}

void StoreThroughput(int selectedIndex)
{
    WriteSetting(QStringLiteral("SMTPSpeed"), QString::number(selectedIndex));
}

void StoreIgnoreErr(int checkValue)
{
    WriteSetting(QStringLiteral("IgnoreErr"), QString::number(checkValue));
}

#include "settings/settingsstore.h"

#include "settings/inifile.h"
#include "settings/passwordprotect.h"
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
    values.nlProp[3] = DecodeEscapes(ReadSetting(QStringLiteral("NLText"), QString()));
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
    WriteSetting(key, index == 3 ? EncodeEscapes(text) : text);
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

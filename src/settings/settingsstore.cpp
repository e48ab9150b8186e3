#include "settings/settingsstore.h"

#include "settings/inifile.h"
#include "settings/passwordprotect.h"
#include "text/files.h"
#include "text/textfunctions.h"

namespace {

const QString kSection = QStringLiteral("Quorvel");
const QString kFileName = QStringLiteral("Quorvel.INI");

// In the order of NlProp and SrvProp.
const QStringList kNlPropKeys = {QStringLiteral("NLAbsName"), QStringLiteral("NLAbsAdr"),
                                 QStringLiteral("NLBetreff"), QStringLiteral("NLText"),
                                 QStringLiteral("NLAdrList"), QStringLiteral("NLAppend")};
const QStringList kSrvPropKeys = {QStringLiteral("SMTPServer"), QStringLiteral("SMTPLogin"),
                                  QStringLiteral("SMTPPass")};

const QString kNoPasswordText = QStringLiteral("Ihr-Login-Passwort");
const QString kImapServerKey = QStringLiteral("IMAPServer");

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

QString StoredImapServer()
{
    return ReadSetting(kImapServerKey, QString());
}

void StoreAccountSettings(const AccountSettings& settings)
{
    QList<std::pair<QString, QString>> values{{kSrvPropKeys[SrvProp::Server], settings.server}};
    if (settings.login)
        values.append({kSrvPropKeys[SrvProp::Login], *settings.login});
    if (settings.imapServer)
        values.append({kImapServerKey, *settings.imapServer});
    WriteIniValues(kSection, values, SettingsFilePath());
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
    const auto nlProp = [&values](int index, const QString& defaultValue) {
        values.nlProp[index] = ReadSetting(kNlPropKeys[index], defaultValue);
    };
    const auto srvProp = [&values](int index, const QString& defaultValue) {
        values.srvProp[index] = ReadSetting(kSrvPropKeys[index], defaultValue);
    };
    nlProp(NlProp::SenderName, QStringLiteral("Vorname Nachname / Firma"));
    nlProp(NlProp::SenderAddress, QStringLiteral("newsletter@firma.example"));
    nlProp(NlProp::Subject,
           QStringLiteral("Newsletter der Firma XY mit interessanten Tipps für die kommende Saison"));
    values.nlProp[NlProp::MessageText] =
        DecodeEscapes(ReadSetting(kNlPropKeys[NlProp::MessageText], QString()));
    nlProp(NlProp::AddressFile, AppDir() + QStringLiteral("demo-adressen.txt"));
    nlProp(NlProp::Attachment, QString());
    srvProp(SrvProp::Server, kFirstStartServer);
    srvProp(SrvProp::Login, kFirstStartLogin);
    values.throughputIndex =
        ClampOrDefault(WholeNumberOr(ReadSetting(QStringLiteral("SMTPSpeed"), QStringLiteral("0")), -1), 0,
                       throughputCount - 1, 0);
    const QString stored = ReadSetting(kSrvPropKeys[SrvProp::Password], QString());
    values.srvProp[SrvProp::Password] = stored.isEmpty() ? kNoPasswordText : RestorePassword(stored);
    return values;
}

void StoreNlProp(int index, const QString& text)
{
    const QString key = PickText(index, kNlPropKeys);
    if (key.isEmpty())
        return;
    WriteSetting(key, index == NlProp::MessageText ? EncodeEscapes(text) : text);
}

void StoreSrvProp(int index, const QString& text)
{
    const QString key = PickText(index, kSrvPropKeys);
    if (key.isEmpty())
        return;
    WriteSetting(key, index == SrvProp::Password ? ProtectPassword(text) : text);
}

void StoreThroughput(int selectedIndex)
{
    WriteSetting(QStringLiteral("SMTPSpeed"), QString::number(selectedIndex));
}

void StoreIgnoreErr(int checkValue)
{
    WriteSetting(QStringLiteral("IgnoreErr"), QString::number(checkValue));
}

#pragma once
// The settings file next to the program: its keys, defaults and stored forms,
// loading at start-up and writing one field as the user leaves it.

#include "settings/fieldindex.h"
#include "text/scopedoverride.h"

#include <QString>

#include <array>
#include <optional>

QString SettingsFilePath();
// Keeps the settings file in folder instead of the program folder while it lives;
// an empty folder stands for the program folder.
class SettingsFolderOverride : public ScopedOverride<QString>
{
public:
    explicit SettingsFolderOverride(const QString& folder);
};
QString ReadSetting(const QString& key, const QString& defaultValue);
void WriteSetting(const QString& key, const QString& value);

// The eleven keys as the window shows them.
struct FieldValues
{
    bool ignoreErrors = false;
    std::array<QString, NlProp::Count> nlProp;   // the message text with CR LF line breaks
    std::array<QString, SrvProp::Count> srvProp; // the password in plain text
    int throughputIndex = 0;
};

// The server and login fields' values on a first start, before anything was typed.
inline const QString kFirstStartServer = QStringLiteral("smtp.firma.example");
inline const QString kFirstStartLogin = QStringLiteral("Ihr-Login-Name");

// The IMAP server that holds the sender's mailbox, where the user set it by hand in
// the settings file (key IMAPServer, after the eleven of the window), or where the
// search for the account found one other than the program would take; empty when the
// program is to find it itself. The window has no field for it.
QString StoredImapServer();

// What a found account puts into the settings file, in one write (each write waits
// for the disk): the server field, and the login field and the key IMAPServer where
// they change.
struct AccountSettings
{
    QString server{};
    std::optional<QString> login{};
    std::optional<QString> imapServer{};
};
void StoreAccountSettings(const AccountSettings& settings);

// Reads the keys in their fixed order; throughputCount is the number of list items.
FieldValues LoadSettings(int throughputCount);

// The writers behind leaving a field: one key each, in its stored form. An index
// that names no field writes nothing.
void StoreNlProp(int index, const QString& text);  // index: NlProp
void StoreSrvProp(int index, const QString& text); // index: SrvProp
void StoreThroughput(int selectedIndex);
void StoreIgnoreErr(int checkValue);

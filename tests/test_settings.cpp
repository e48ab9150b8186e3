#include "app/filedrop.h"
#include "app/form1.h"
#include "desktoprecorder.h"
#include "mainwindowparts.h"
#include "settings/passwordprotect.h"
#include "settings/settingsstore.h"
#include "testmain.h"
#include "text/files.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <optional>

namespace {

const QString kSubjectDefault =
    QStringLiteral("Newsletter der Firma XY mit interessanten Tipps für die kommende Saison");

// Where the server fields start when all fields are counted as one row.
constexpr int kSrvField = NlProp::Count;

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartShowsDefaults();
    void loadIgnoreErr_data();
    void loadIgnoreErr();
    void loadThroughput_data();
    void loadThroughput();
    void loadPresentEmptyValues();
    void storedForms();
    void messageTextRoundTrip_data();
    void messageTextRoundTrip();
    void pureAnsiMessageTextStoredAsWindowsDoes();
    void nonAnsiFieldsComeBack_data();
    void nonAnsiFieldsComeBack();
    void longTextComesBackWhole();
    void quotesAndBlanksComeBack_data();
    void quotesAndBlanksComeBack();
    void failedWriteIsSilent();

    void typedFieldsComeBackAfterRestart();
    void dropOnFileFields_data();
    void dropOnFileFields();
    void onlyFileFieldsTakeDrops();

private:
    QString IniPath() const { return SettingsFilePath(); }
    QByteArray IniBytes() const;
    void PutIni(const QByteArray& bytes) const;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<SettingsFolderOverride> m_folder;
};

void TestSettings::initTestCase()
{
    // The window placement goes to the per-user store: keep it out of the real one.
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder.emplace(m_dir->path());
    QCOMPARE(QFileInfo(SettingsFilePath()).absolutePath(), QDir(m_dir->path()).absolutePath());
}

void TestSettings::cleanup()
{
    m_folder.reset();
    m_dir.reset();
}

QByteArray TestSettings::IniBytes() const
{
    QFile file(IniPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<no file>");
    return file.readAll();
}

void TestSettings::PutIni(const QByteArray& bytes) const
{
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestSettings::firstStartShowsDefaults()
{
    const FieldValues values = LoadSettings(13);
    QCOMPARE(values.ignoreErrors, false);
    QCOMPARE(values.nlProp[NlProp::SenderName], QStringLiteral("Vorname Nachname / Firma"));
    QCOMPARE(values.nlProp[NlProp::SenderAddress], QStringLiteral("newsletter@firma.example"));
    QCOMPARE(values.nlProp[NlProp::Subject], kSubjectDefault);
    QCOMPARE(values.nlProp[NlProp::MessageText], QString());
    QCOMPARE(values.nlProp[NlProp::AddressFile], AppDir() + QStringLiteral("demo-adressen.txt"));
    QCOMPARE(values.nlProp[NlProp::Attachment], QString());
    QCOMPARE(values.srvProp[SrvProp::Server], QStringLiteral("smtp.firma.example"));
    QCOMPARE(values.srvProp[SrvProp::Login], QStringLiteral("Ihr-Login-Name"));
    QCOMPARE(values.srvProp[SrvProp::Password], QStringLiteral("Ihr-Login-Passwort"));
    QCOMPARE(values.throughputIndex, 0);
    QVERIFY(!QFileInfo::exists(IniPath()));
}

void TestSettings::loadIgnoreErr_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("checked");
    // clang-format off
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("1.5") << QByteArray("1.5") << true;
    QTest::newRow("0.5") << QByteArray("0.5") << true;
    QTest::newRow("-1") << QByteArray("-1") << true;
    QTest::newRow("number then text") << QByteArray("1abc") << true;
    QTest::newRow("blank inside quotes") << QByteArray("\" 1\"") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("0.0") << QByteArray("0.0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("ja") << QByteArray("ja") << false;
    QTest::newRow("sign alone") << QByteArray("-") << false;
    QTest::newRow("dot alone") << QByteArray(".") << false;
    // clang-format on
}

void TestSettings::loadIgnoreErr()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, checked);
    PutIni("[Quorvel]\r\nIgnoreErr=" + stored + "\r\n");
    QCOMPARE(LoadSettings(13).ignoreErrors, checked);
}

void TestSettings::loadThroughput_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("index");
    // clang-format off
    QTest::newRow("-1") << QByteArray("-1") << 0;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("5") << QByteArray("5") << 5;
    QTest::newRow("12") << QByteArray("12") << 12;
    QTest::newRow("13") << QByteArray("13") << 0;
    QTest::newRow("99") << QByteArray("99") << 0;
    QTest::newRow("x") << QByteArray("x") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("fraction") << QByteArray("1.5") << 0;
    QTest::newRow("number then text") << QByteArray("3x") << 0;
    QTest::newRow("beyond 32 bits") << QByteArray("4294967299") << 0;
    // clang-format on
}

void TestSettings::loadThroughput()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, index);
    PutIni("[Quorvel]\r\nSMTPSpeed=" + stored + "\r\n");
    QCOMPARE(LoadSettings(13).throughputIndex, index);
}

void TestSettings::loadPresentEmptyValues()
{
    PutIni("[Quorvel]\r\nNLAbsName=\r\nSMTPPass=\r\nNLBetreff=  Mit Blanks  \r\n");
    const FieldValues values = LoadSettings(13);
    QCOMPARE(values.nlProp[NlProp::SenderName], QString());
    QCOMPARE(values.srvProp[SrvProp::Password], QStringLiteral("Ihr-Login-Passwort"));
    QCOMPARE(values.nlProp[NlProp::Subject], QStringLiteral("Mit Blanks"));
    QCOMPARE(values.nlProp[NlProp::SenderAddress], QStringLiteral("newsletter@firma.example"));

    // A stored empty password (the salt alone) shows as empty, not as the hint.
    PutIni("[Quorvel]\r\nSMTPPass=" + ProtectPassword(QString()).toLatin1() + "\r\n");
    QCOMPARE(LoadSettings(13).srvProp[SrvProp::Password], QString());
}

void TestSettings::storedForms()
{
    StoreNlProp(NlProp::Subject, QStringLiteral("  Betreff mit Blanks  "));
    StoreNlProp(NlProp::MessageText, QStringLiteral("a\r\nb\t\"c\\"));
    StoreNlProp(NlProp::AddressFile, QStringLiteral("/pfad/adressen.txt"));
    StoreSrvProp(SrvProp::Login, QString());
    StoreSrvProp(SrvProp::Password, QStringLiteral("geheim"));
    StoreThroughput(0);
    StoreIgnoreErr(1);
    StoreNlProp(NlProp::Count, QStringLiteral("kein Feld"));
    StoreSrvProp(-1, QStringLiteral("kein Feld"));

    const QList<QByteArray> lines = IniBytes().split('\n');
    QCOMPARE(lines.size(), 9); // section, seven keys, nothing after the last CR LF
    QCOMPARE(lines[0], QByteArray("[Quorvel]\r"));
    QCOMPARE(lines[1], QByteArray("NLBetreff=\"  Betreff mit Blanks  \"\r"));
    QCOMPARE(lines[2], QByteArray("NLText=a\\N\\Lb\\T\\Hc\\\\\r"));
    QCOMPARE(lines[3], QByteArray("NLAdrList=/pfad/adressen.txt\r"));
    QCOMPARE(lines[4], QByteArray("SMTPLogin=\r"));
    QVERIFY(lines[5].startsWith("SMTPPass="));
    QCOMPARE(int(lines[5].size()), 9 + 4 * 7 + 1); // "SMTPPass=", 28 digits, CR
    QVERIFY(!lines[5].contains("geheim"));
    QCOMPARE(lines[6], QByteArray("SMTPSpeed=0\r"));
    QCOMPARE(lines[7], QByteArray("IgnoreErr=1\r"));

    const FieldValues values = LoadSettings(13);
    QCOMPARE(values.nlProp[NlProp::Subject], QStringLiteral("  Betreff mit Blanks  "));
    QCOMPARE(values.nlProp[NlProp::MessageText], QStringLiteral("a\r\nb\t\"c\\"));
    QCOMPARE(values.srvProp[SrvProp::Login], QString());
    QCOMPARE(values.srvProp[SrvProp::Password], QStringLiteral("geheim"));
    QCOMPARE(values.ignoreErrors, true);
}

void TestSettings::messageTextRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("two lines") << QStringLiteral("a\r\nb");
    QTest::newRow("ansi") << QStringLiteral("Grüße, „Preise“ ab 5 €\r\n\r\n\tEnde \\ \"x\"");
    QTest::newRow("emoji and arrows") << QStringLiteral("Hallo 😀 → Welt\r\nZweite Zeile ✓");
    QTest::newRow("other scripts") << QStringLiteral("Привет, 世界, שלום");
    QTest::newRow("starts like a byte-order mark") << QStringLiteral("ï»¿ kein Zeichen");
    QTest::newRow("both forms' characters at the ends") << QStringLiteral("😀 mitte €");
    QTest::newRow("indented first line, blank at the end") << QStringLiteral("   eingerückt\r\nEnde  ");
    QTest::newRow("in apostrophes") << QStringLiteral("'zitiert'");
    QTest::newRow("blanks around non-ANSI text") << QStringLiteral("  😀  ");
    QTest::newRow("only blanks") << QStringLiteral("   ");
    // clang-format on
}

void TestSettings::messageTextRoundTrip()
{
    QFETCH(QString, text);
    StoreNlProp(NlProp::MessageText, text);
    QCOMPARE(LoadSettings(13).nlProp[NlProp::MessageText], text);
    // The other keys keep their Windows-1252 form next to it.
    StoreNlProp(NlProp::SenderName, QStringLiteral("Müller"));
    QVERIFY(IniBytes().contains("NLAbsName=M\xfcller\r\n"));
    QCOMPARE(LoadSettings(13).nlProp[NlProp::MessageText], text);
}

void TestSettings::pureAnsiMessageTextStoredAsWindowsDoes()
{
    StoreNlProp(NlProp::MessageText, QStringLiteral("Grüße €\r\nZeile 2"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=Gr\xfc\xdf"
                                    "e \x80\\N\\LZeile 2\r\n"));

    StoreNlProp(NlProp::MessageText, QStringLiteral("Grüße 😀"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                                    "e \xF0\x9F\x98\x80\r\n"));

    // Blanks at the ends are kept by quotes that the Windows version drops too.
    StoreNlProp(NlProp::MessageText, QStringLiteral("  eingerückt"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=\"  einger\xfc"
                                    "ckt\"\r\n"));

    // What the Windows version stored comes back as it meant it.
    PutIni("[Quorvel]\r\nNLText=\x84Zitat\x93\\n\\lTab\\tEnde\r\n");
    QCOMPARE(LoadSettings(13).nlProp[NlProp::MessageText], QStringLiteral("„Zitat“\r\nTab\tEnde"));
}

namespace {

// Fields by number: the newsletter fields, then the server fields from kSrvField.
void StoreField(int field, const QString& value)
{
    if (field < kSrvField)
        StoreNlProp(field, value);
    else
        StoreSrvProp(field - kSrvField, value);
}

QString LoadedField(const FieldValues& values, int field)
{
    return field < kSrvField ? values.nlProp[field] : values.srvProp[field - kSrvField];
}

// A field left by the user comes back at the next start as it was, and leaving it
// again unchanged stores the same. The keys around it keep their values.
void CheckFieldRoundTrip(int field, const QString& value)
{
    StoreThroughput(5);
    StoreField(field, value);
    StoreIgnoreErr(1);
    FieldValues loaded = LoadSettings(13);
    QCOMPARE(LoadedField(loaded, field), value);
    StoreField(field, LoadedField(loaded, field));
    loaded = LoadSettings(13);
    QCOMPARE(LoadedField(loaded, field), value);
    QCOMPARE(loaded.throughputIndex, 5);
    QVERIFY(loaded.ignoreErrors);

    // The same through the plain key access, which keeps a value on one line.
    WriteSetting(QStringLiteral("Probe"), value);
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QCOMPARE(ReadSetting(QStringLiteral("Probe"), QString()), oneLine);
}

} // namespace

void TestSettings::nonAnsiFieldsComeBack_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    // clang-format off
    QTest::newRow("sender name with emoji") << NlProp::SenderName << QStringLiteral("Bäckerei 🥨 Müller");
    QTest::newRow("sender address") << NlProp::SenderAddress << QStringLiteral("łukasz@piekarnia.example");
    QTest::newRow("Polish subject") << NlProp::Subject << QStringLiteral("Zażółć gęślą jaźń – €");
    QTest::newRow("Cyrillic text") << NlProp::MessageText << QStringLiteral("Привет\r\n\t„Мир“ 😀 \\ \"x\"");
    QTest::newRow("address file path") << NlProp::AddressFile << QStringLiteral("/home/anna/Adressen/Łódź.txt");
    QTest::newRow("attachment path") << NlProp::Attachment << QStringLiteral("/home/anna/Прайс 2024.pdf");
    QTest::newRow("server") << kSrvField + SrvProp::Server << QStringLiteral("smtp.почта.example");
    QTest::newRow("login") << kSrvField + SrvProp::Login << QStringLiteral("łukasz");
    QTest::newRow("password with Polish letter") << kSrvField + SrvProp::Password << QStringLiteral("hasło€ü");
    QTest::newRow("password of emoji") << kSrvField + SrvProp::Password << QStringLiteral("🔑😀");
    QTest::newRow("password with a lone surrogate") << kSrvField + SrvProp::Password << (QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"));
    // clang-format on
}

void TestSettings::nonAnsiFieldsComeBack()
{
    QFETCH(int, field);
    QFETCH(QString, value);
    CheckFieldRoundTrip(field, value);
}

// Lines of some 500 characters, as pasted from a long document. A limit of 32,766
// characters on the stored escape form would give back 32,640: the part it keeps
// holds 63 line breaks, each stored as four characters ("\\N\\L") for its two.
void TestSettings::longTextComesBackWhole()
{
    QString text;
    while (text.size() < 41855)
        text += QString(510, QLatin1Char('x')) + QStringLiteral("ä\r\n");
    text.truncate(41855);
    CheckFieldRoundTrip(NlProp::MessageText, text);
    CheckFieldRoundTrip(NlProp::MessageText, text + QStringLiteral("😀"));
    CheckFieldRoundTrip(NlProp::Subject, QString(40000, QLatin1Char('b')));
}

void TestSettings::quotesAndBlanksComeBack_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    // clang-format off
    QTest::newRow("sender name in double quotes") << NlProp::SenderName << QStringLiteral("\"Bäckerei Müller\"");
    QTest::newRow("subject in apostrophes") << NlProp::Subject << QStringLiteral("'Angebot'");
    QTest::newRow("subject with blanks at the ends") << NlProp::Subject << QStringLiteral("  Betreff  ");
    QTest::newRow("address file with a blank at the end") << NlProp::AddressFile << QStringLiteral("/pfad/adressen.txt ");
    QTest::newRow("attachment starting with a quote") << NlProp::Attachment << QStringLiteral("\"Preise\".pdf");
    QTest::newRow("server with a tab in front") << kSrvField + SrvProp::Server << QStringLiteral("\tsmtp.firma.example");
    QTest::newRow("login in quotes with blanks, not Windows-1252") << kSrvField + SrvProp::Login << QStringLiteral("\" łukasz \"");
    // clang-format on
}

void TestSettings::quotesAndBlanksComeBack()
{
    QFETCH(int, field);
    QFETCH(QString, value);
    CheckFieldRoundTrip(field, value);
}

void TestSettings::failedWriteIsSilent()
{
    // A "folder" that is a plain file: every write fails, for any user.
    const QString notAFolder = m_dir->filePath(QStringLiteral("datei"));
    QFile plain(notAFolder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const SettingsFolderOverride intoAFile(notAFolder);
    DesktopRecorder recorder;
    StoreNlProp(NlProp::SenderName, QStringLiteral("x"));
    StoreSrvProp(SrvProp::Password, QStringLiteral("x"));
    StoreThroughput(3);
    QVERIFY(recorder.boxes.isEmpty());
    QCOMPARE(LoadSettings(13).nlProp[NlProp::SenderName], QStringLiteral("Vorname Nachname / Firma"));
}

namespace {

void Retype(QWidget* field, const QString& text)
{
    field->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(field->hasFocus());
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->selectAll();
    else if (auto* box = qobject_cast<QPlainTextEdit*>(field))
        box->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

void TestSettings::typedFieldsComeBackAfterRestart()
{
    int lastThroughput = 0;
    {
        Form1 form;
        form.Load();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Showing the window and filling its fields writes nothing.
        QVERIFY(!QFileInfo::exists(IniPath()));
        QCOMPARE(SrvPropTB(form, SrvProp::Password)->text(), QStringLiteral("Ihr-Login-Passwort"));
        QCOMPARE(NlPropText(form, NlProp::Subject), kSubjectDefault);
        QCOMPARE(DurchsatzList(form)->currentIndex(), 0);
        QVERIFY(!IgnoreErrCHK(form)->isChecked());

        // Tab through sender address and the check box into the subject.
        Retype(NlPropTB(form, NlProp::SenderAddress), QStringLiteral("ich@beispiel.example"));
        QTest::keyClick(NlPropTB(form, NlProp::SenderAddress), Qt::Key_Tab);
        QTRY_VERIFY(IgnoreErrCHK(form)->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("NLAbsAdr"), QString()), QStringLiteral("ich@beispiel.example"));
        QTest::keyClick(IgnoreErrCHK(form), Qt::Key_Space);
        QVERIFY(IgnoreErrCHK(form)->isChecked());
        QTest::keyClick(IgnoreErrCHK(form), Qt::Key_Tab);
        QTRY_VERIFY(NlPropTB(form, NlProp::Subject)->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("IgnoreErr"), QString()), QStringLiteral("1"));

        // Subject, then the message text with a line break; tab leaves the text box.
        Retype(NlPropTB(form, NlProp::Subject), QStringLiteral("Neuer Betreff"));
        QTest::keyClick(NlPropTB(form, NlProp::Subject), Qt::Key_Tab);
        QPlainTextEdit* text = MessageTextBox(form);
        QTRY_VERIFY(text->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("NLBetreff"), QString()), QStringLiteral("Neuer Betreff"));
        QTest::keyClicks(text, QStringLiteral("Zeile 1"));
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClicks(text, QStringLiteral("Zeile 2 "));
        QTest::sendKeyEvent(QTest::Press, text, Qt::Key_unknown, QStringLiteral("✓"), Qt::NoModifier);
        QTest::keyClick(text, Qt::Key_Tab);
        QTRY_VERIFY(!text->hasFocus());

        // The password, left by a click on another field.
        Retype(SrvPropTB(form, SrvProp::Password), QStringLiteral("geheim"));
        QTest::mouseClick(SrvPropTB(form, SrvProp::Server), Qt::LeftButton);
        QTRY_VERIFY(SrvPropTB(form, SrvProp::Server)->hasFocus());
        QVERIFY(!ReadSetting(QStringLiteral("SMTPPass"), QString()).contains(QStringLiteral("geheim")));

        // Leaving a field unchanged writes it too.
        QTest::keyClick(SrvPropTB(form, SrvProp::Server), Qt::Key_Tab);
        QTRY_VERIFY(SrvPropTB(form, SrvProp::Login)->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("SMTPServer"), QString()), QStringLiteral("smtp.firma.example"));

        lastThroughput = DurchsatzList(form)->count() - 1;
        DurchsatzList(form)->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(DurchsatzList(form)->hasFocus());
        DurchsatzList(form)->setCurrentIndex(lastThroughput);

        // The field that has the focus when the window closes counts as left.
        Retype(NlPropTB(form, NlProp::SenderName), QStringLiteral("Anna Muster"));
        QVERIFY(form.close());
    }
    QCOMPARE(ReadSetting(QStringLiteral("NLAbsName"), QString()), QStringLiteral("Anna Muster"));
    QCOMPARE(ReadSetting(QStringLiteral("SMTPSpeed"), QString()), QString::number(lastThroughput));
    // Fields never entered are never written.
    QCOMPARE(ReadSetting(QStringLiteral("NLAdrList"), QStringLiteral("<none>")), QStringLiteral("<none>"));

    Form1 again;
    again.Load();
    QCOMPARE(NlPropText(again, NlProp::SenderName), QStringLiteral("Anna Muster"));
    QCOMPARE(NlPropText(again, NlProp::SenderAddress), QStringLiteral("ich@beispiel.example"));
    QVERIFY(IgnoreErrCHK(again)->isChecked());
    QCOMPARE(NlPropText(again, NlProp::Subject), QStringLiteral("Neuer Betreff"));
    QCOMPARE(NlPropText(again, NlProp::MessageText), QStringLiteral("Zeile 1\nZeile 2 ✓"));
    QCOMPARE(again.ReadMessageInputs().text, QStringLiteral("Zeile 1\r\nZeile 2 ✓")); // as it is sent
    QCOMPARE(NlPropText(again, NlProp::AddressFile), AppDir() + QStringLiteral("demo-adressen.txt"));
    QCOMPARE(SrvPropTB(again, SrvProp::Server)->text(), QStringLiteral("smtp.firma.example"));
    QCOMPARE(SrvPropTB(again, SrvProp::Password)->text(), QStringLiteral("geheim"));
    QCOMPARE(DurchsatzList(again)->currentIndex(), lastThroughput);
}

void TestSettings::dropOnFileFields_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // empty: the path is taken
    const QString notAFolder = QStringLiteral("Dies scheint kein Dateiordner zu sein.");
    // clang-format off
    QTest::newRow("three files on the attachment") << NlProp::Attachment << "files" << QString();
    QTest::newRow("a file on the address file") << NlProp::AddressFile << "files" << QString();
    QTest::newRow("folder on the address file") << NlProp::AddressFile << "folder" << "Dies scheint keine Datei zu sein.";
    QTest::newRow("text on the attachment") << NlProp::Attachment << "text" << notAFolder;
    QTest::newRow("path as text") << NlProp::AddressFile << "path as text" << notAFolder;
    QTest::newRow("web address") << NlProp::Attachment << "web" << notAFolder;
    // clang-format on
}

void TestSettings::dropOnFileFields()
{
    QFETCH(int, index);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    const QString first = m_dir->filePath(QStringLiteral("erste datei.txt"));
    const QString second = m_dir->filePath(QStringLiteral("zweite.txt"));
    for (const QString& path : {first, second}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QMimeData data;
    if (kind == QLatin1String("files"))
        data.setUrls(
            {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(m_dir->path())});
    else if (kind == QLatin1String("folder"))
        data.setUrls({QUrl::fromLocalFile(m_dir->path()), QUrl::fromLocalFile(first)});
    else if (kind == QLatin1String("text"))
        data.setText(QStringLiteral("markierter Text"));
    else if (kind == QLatin1String("path as text"))
        data.setText(first);
    else
        data.setUrls({QUrl(QStringLiteral("https://www.example.com/datei.txt"))});

    Form1 form;
    form.Load();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    NlPropTB(form, NlProp::Subject)->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(NlPropTB(form, NlProp::Subject)->hasFocus());
    QWidget* field = NlPropTB(form, index);
    const QString before = NlPropText(form, index);

    DesktopRecorder recorder;
    const QPoint centre = field->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QVERIFY(enter.isAccepted()); // else the drop would never arrive
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);

    if (message.isEmpty()) {
        QVERIFY(recorder.boxes.isEmpty());
        QCOMPARE(NlPropText(form, index), QDir::toNativeSeparators(first));
        QTRY_VERIFY(field->hasFocus());
    } else {
        QCOMPARE(recorder.boxes.size(), 1);
        QCOMPARE(recorder.boxes[0].text, message);
        QCOMPARE(recorder.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Quorvel"));
        QCOMPARE(NlPropText(form, index), before);
    }
    // The drop itself writes nothing; the path is written when the field is left.
    const QString key =
        index == NlProp::AddressFile ? QStringLiteral("NLAdrList") : QStringLiteral("NLAppend");
    QCOMPARE(ReadSetting(key, QStringLiteral("<none>")), QStringLiteral("<none>"));
}

void TestSettings::onlyFileFieldsTakeDrops()
{
    Form1 form;
    form.Load();
    for (int i = 0; i < NlProp::Count; ++i)
        QCOMPARE(NlPropTB(form, i)->acceptDrops(), i == NlProp::AddressFile || i == NlProp::Attachment);
    QVERIFY(!MessageTextBox(form)->viewport()->acceptDrops());
    for (int i = 0; i < SrvProp::Count; ++i)
        QVERIFY(!SrvPropTB(form, i)->acceptDrops());
    for (QWidget* container :
         {static_cast<QWidget*>(&form), static_cast<QWidget*>(Frame(form, 3)),
          static_cast<QWidget*>(Frame(form, 1)), static_cast<QWidget*>(DurchsatzList(form))})
        QVERIFY(!container->acceptDrops());

    // TakeDroppedFile alone: no data, a list without a local file.
    QString path = QStringLiteral("unverändert");
    QCOMPARE(TakeDroppedFile(nullptr, path), DropOutcome::NotAFileList);
    QMimeData empty;
    empty.setUrls({});
    QCOMPARE(TakeDroppedFile(&empty, path), DropOutcome::NotAFileList);
    QCOMPARE(path, QStringLiteral("unverändert"));
}

QUORVEL_TEST_MAIN(TestSettings)
#include "test_settings.moc"

#include "app/filedrop.h"
#include "app/form1.h"
#include "desktoprecorder.h"
#include "settings/passwordprotect.h"
#include "settings/settingsstore.h"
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
    QCOMPARE(values.nlProp[0], QStringLiteral("Vorname Nachname / Firma"));
    QCOMPARE(values.nlProp[1], QStringLiteral("newsletter@firma.example"));
    QCOMPARE(values.nlProp[2], kSubjectDefault);
    QCOMPARE(values.nlProp[3], QString());
    QCOMPARE(values.nlProp[4], AppDir() + QStringLiteral("demo-adressen.txt"));
    QCOMPARE(values.nlProp[5], QString());
    QCOMPARE(values.srvProp[0], QStringLiteral("smtp.firma.example"));
    QCOMPARE(values.srvProp[1], QStringLiteral("Ihr-Login-Name"));
    QCOMPARE(values.srvProp[2], QStringLiteral("Ihr-Login-Passwort"));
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
    QCOMPARE(values.nlProp[0], QString());
    QCOMPARE(values.srvProp[2], QStringLiteral("Ihr-Login-Passwort"));
    QCOMPARE(values.nlProp[2], QStringLiteral("Mit Blanks"));
    QCOMPARE(values.nlProp[1], QStringLiteral("newsletter@firma.example"));

    // A stored empty password (the salt alone) shows as empty, not as the hint.
    PutIni("[Quorvel]\r\nSMTPPass=" + ProtectPassword(QString(), true).toLatin1() + "\r\n");
    QCOMPARE(LoadSettings(13).srvProp[2], QString());
}

void TestSettings::storedForms()
{
    StoreNlProp(2, QStringLiteral("  Betreff mit Blanks  "));
    StoreNlProp(3, QStringLiteral("a\r\nb\t\"c\\"));
    StoreNlProp(4, QStringLiteral("/pfad/adressen.txt"));
    StoreSrvProp(1, QString());
    StoreSrvProp(2, QStringLiteral("geheim"));
    StoreThroughput(0);
    StoreIgnoreErr(1);
    StoreNlProp(6, QStringLiteral("kein Feld"));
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
    QCOMPARE(values.nlProp[2], QStringLiteral("  Betreff mit Blanks  "));
    QCOMPARE(values.nlProp[3], QStringLiteral("a\r\nb\t\"c\\"));
    QCOMPARE(values.srvProp[1], QString());
    QCOMPARE(values.srvProp[2], QStringLiteral("geheim"));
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
    StoreNlProp(3, text);
    QCOMPARE(LoadSettings(13).nlProp[3], text);
    // The other keys keep their Windows-1252 form next to it.
    StoreNlProp(0, QStringLiteral("Müller"));
    QVERIFY(IniBytes().contains("NLAbsName=M\xfcller\r\n"));
    QCOMPARE(LoadSettings(13).nlProp[3], text);
}

void TestSettings::pureAnsiMessageTextStoredAsWindowsDoes()
{
    StoreNlProp(3, QStringLiteral("Grüße €\r\nZeile 2"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=Gr\xfc\xdf"
                                    "e \x80\\N\\LZeile 2\r\n"));

    StoreNlProp(3, QStringLiteral("Grüße 😀"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                                    "e \xF0\x9F\x98\x80\r\n"));

    // Blanks at the ends are kept by quotes that the Windows version drops too.
    StoreNlProp(3, QStringLiteral("  eingerückt"));
    QCOMPARE(IniBytes(), QByteArray("[Quorvel]\r\nNLText=\"  einger\xfc"
                                    "ckt\"\r\n"));

    // What the Windows version stored comes back as it meant it.
    PutIni("[Quorvel]\r\nNLText=\x84Zitat\x93\\n\\lTab\\tEnde\r\n");
    QCOMPARE(LoadSettings(13).nlProp[3], QStringLiteral("„Zitat“\r\nTab\tEnde"));
}

namespace {

// Fields by number: 0 to 5 NlPropTB, 6 to 8 SrvPropTB.
void StoreField(int field, const QString& value)
{
    if (field < 6)
        StoreNlProp(field, value);
    else
        StoreSrvProp(field - 6, value);
}

QString LoadedField(const FieldValues& values, int field)
{
    return field < 6 ? values.nlProp[field] : values.srvProp[field - 6];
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
    QTest::newRow("sender name with emoji") << 0 << QStringLiteral("Bäckerei 🥨 Müller");
    QTest::newRow("sender address") << 1 << QStringLiteral("łukasz@piekarnia.example");
    QTest::newRow("Polish subject") << 2 << QStringLiteral("Zażółć gęślą jaźń – €");
    QTest::newRow("Cyrillic text") << 3 << QStringLiteral("Привет\r\n\t„Мир“ 😀 \\ \"x\"");
    QTest::newRow("address file path") << 4 << QStringLiteral("/home/anna/Adressen/Łódź.txt");
    QTest::newRow("attachment path") << 5 << QStringLiteral("/home/anna/Прайс 2024.pdf");
    QTest::newRow("server") << 6 << QStringLiteral("smtp.почта.example");
    QTest::newRow("login") << 7 << QStringLiteral("łukasz");
    QTest::newRow("password with Polish letter") << 8 << QStringLiteral("hasło€ü");
    QTest::newRow("password of emoji") << 8 << QStringLiteral("🔑😀");
    QTest::newRow("password with a lone surrogate") << 8 << (QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"));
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
    CheckFieldRoundTrip(3, text);
    CheckFieldRoundTrip(3, text + QStringLiteral("😀"));
    CheckFieldRoundTrip(2, QString(40000, QLatin1Char('b')));
}

void TestSettings::quotesAndBlanksComeBack_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    // clang-format off
    QTest::newRow("sender name in double quotes") << 0 << QStringLiteral("\"Bäckerei Müller\"");
    QTest::newRow("subject in apostrophes") << 2 << QStringLiteral("'Angebot'");
    QTest::newRow("subject with blanks at the ends") << 2 << QStringLiteral("  Betreff  ");
    QTest::newRow("address file with a blank at the end") << 4 << QStringLiteral("/pfad/adressen.txt ");
    QTest::newRow("attachment starting with a quote") << 5 << QStringLiteral("\"Preise\".pdf");
    QTest::newRow("server with a tab in front") << 6 << QStringLiteral("\tsmtp.firma.example");
    QTest::newRow("login in quotes with blanks, not Windows-1252") << 7 << QStringLiteral("\" łukasz \"");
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
    StoreNlProp(0, QStringLiteral("x"));
    StoreSrvProp(2, QStringLiteral("x"));
    StoreThroughput(3);
    QVERIFY(recorder.boxes.isEmpty());
    QCOMPARE(LoadSettings(13).nlProp[0], QStringLiteral("Vorname Nachname / Firma"));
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
        QCOMPARE(form.SrvPropTB[2]->text(), QStringLiteral("Ihr-Login-Passwort"));
        QCOMPARE(form.NlPropText(2), kSubjectDefault);
        QCOMPARE(form.DurchsatzList->currentIndex(), 0);
        QVERIFY(!form.IgnoreErrCHK->isChecked());

        // Tab through sender address and the check box into the subject.
        Retype(form.NlPropTB[1], QStringLiteral("ich@beispiel.example"));
        QTest::keyClick(form.NlPropTB[1], Qt::Key_Tab);
        QTRY_VERIFY(form.IgnoreErrCHK->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("NLAbsAdr"), QString()), QStringLiteral("ich@beispiel.example"));
        QTest::keyClick(form.IgnoreErrCHK, Qt::Key_Space);
        QVERIFY(form.IgnoreErrCHK->isChecked());
        QTest::keyClick(form.IgnoreErrCHK, Qt::Key_Tab);
        QTRY_VERIFY(form.NlPropTB[2]->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("IgnoreErr"), QString()), QStringLiteral("1"));

        // Subject, then the message text with a line break; tab leaves the text box.
        Retype(form.NlPropTB[2], QStringLiteral("Neuer Betreff"));
        QTest::keyClick(form.NlPropTB[2], Qt::Key_Tab);
        QTRY_VERIFY(form.NlPropTB[3]->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("NLBetreff"), QString()), QStringLiteral("Neuer Betreff"));
        QTest::keyClicks(form.NlPropTB[3], QStringLiteral("Zeile 1"));
        QTest::keyClick(form.NlPropTB[3], Qt::Key_Return);
        QTest::keyClicks(form.NlPropTB[3], QStringLiteral("Zeile 2 "));
        QTest::sendKeyEvent(QTest::Press, form.NlPropTB[3], Qt::Key_unknown, QStringLiteral("✓"),
                            Qt::NoModifier);
        QTest::keyClick(form.NlPropTB[3], Qt::Key_Tab);
        QTRY_VERIFY(!form.NlPropTB[3]->hasFocus());

        // The password, left by a click on another field.
        Retype(form.SrvPropTB[2], QStringLiteral("geheim"));
        QTest::mouseClick(form.SrvPropTB[0], Qt::LeftButton);
        QTRY_VERIFY(form.SrvPropTB[0]->hasFocus());
        QVERIFY(!ReadSetting(QStringLiteral("SMTPPass"), QString()).contains(QStringLiteral("geheim")));

        // Leaving a field unchanged writes it too.
        QTest::keyClick(form.SrvPropTB[0], Qt::Key_Tab);
        QTRY_VERIFY(form.SrvPropTB[1]->hasFocus());
        QCOMPARE(ReadSetting(QStringLiteral("SMTPServer"), QString()), QStringLiteral("smtp.firma.example"));

        lastThroughput = form.DurchsatzList->count() - 1;
        form.DurchsatzList->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(form.DurchsatzList->hasFocus());
        form.DurchsatzList->setCurrentIndex(lastThroughput);

        // The field that has the focus when the window closes counts as left.
        Retype(form.NlPropTB[0], QStringLiteral("Anna Muster"));
        QVERIFY(form.close());
    }
    QCOMPARE(ReadSetting(QStringLiteral("NLAbsName"), QString()), QStringLiteral("Anna Muster"));
    QCOMPARE(ReadSetting(QStringLiteral("SMTPSpeed"), QString()), QString::number(lastThroughput));
    // Fields never entered are never written.
    QCOMPARE(ReadSetting(QStringLiteral("NLAdrList"), QStringLiteral("<none>")), QStringLiteral("<none>"));

    Form1 again;
    again.Load();
    QCOMPARE(again.NlPropText(0), QStringLiteral("Anna Muster"));
    QCOMPARE(again.NlPropText(1), QStringLiteral("ich@beispiel.example"));
    QVERIFY(again.IgnoreErrCHK->isChecked());
    QCOMPARE(again.NlPropText(2), QStringLiteral("Neuer Betreff"));
    QCOMPARE(again.NlPropText(3), QStringLiteral("Zeile 1\r\nZeile 2 ✓"));
    QCOMPARE(again.NlPropText(4), AppDir() + QStringLiteral("demo-adressen.txt"));
    QCOMPARE(again.SrvPropTB[0]->text(), QStringLiteral("smtp.firma.example"));
    QCOMPARE(again.SrvPropTB[2]->text(), QStringLiteral("geheim"));
    QCOMPARE(again.DurchsatzList->currentIndex(), lastThroughput);
}

void TestSettings::dropOnFileFields_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // empty: the path is taken
    const QString notAFolder = QStringLiteral("Dies scheint kein Dateiordner zu sein.");
    // clang-format off
    QTest::newRow("three files on the attachment") << 5 << "files" << QString();
    QTest::newRow("a file on the address file") << 4 << "files" << QString();
    QTest::newRow("folder on the address file") << 4 << "folder" << "Dies scheint keine Datei zu sein.";
    QTest::newRow("text on the attachment") << 5 << "text" << notAFolder;
    QTest::newRow("path as text") << 4 << "path as text" << notAFolder;
    QTest::newRow("web address") << 5 << "web" << notAFolder;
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
    form.NlPropTB[2]->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(form.NlPropTB[2]->hasFocus());
    QWidget* field = form.NlPropTB[index];
    const QString before = form.NlPropText(index);

    DesktopRecorder recorder;
    const QPoint centre = field->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QVERIFY(enter.isAccepted()); // else the drop would never arrive
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);

    if (message.isEmpty()) {
        QVERIFY(recorder.boxes.isEmpty());
        QCOMPARE(form.NlPropText(index), QDir::toNativeSeparators(first));
        QTRY_VERIFY(field->hasFocus());
    } else {
        QCOMPARE(recorder.boxes.size(), 1);
        QCOMPARE(recorder.boxes[0].text, message);
        QCOMPARE(recorder.boxes[0].style, MsgBoxStyle::OkOnly | MsgBoxStyle::Information);
        QCOMPARE(recorder.boxes[0].title, QStringLiteral("Quorvel"));
        QCOMPARE(form.NlPropText(index), before);
    }
    // The drop itself writes nothing; the path is written when the field is left.
    const QString key = index == 4 ? QStringLiteral("NLAdrList") : QStringLiteral("NLAppend");
    QCOMPARE(ReadSetting(key, QStringLiteral("<none>")), QStringLiteral("<none>"));
}

void TestSettings::onlyFileFieldsTakeDrops()
{
    Form1 form;
    form.Load();
    for (int i = 0; i < 6; ++i)
        QCOMPARE(form.NlPropTB[i]->acceptDrops(), i == 4 || i == 5);
    QVERIFY(!form.MessageTextBox()->viewport()->acceptDrops());
    for (QLineEdit* field : form.SrvPropTB)
        QVERIFY(!field->acceptDrops());
    for (QWidget* container : {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Frame3),
                               static_cast<QWidget*>(form.Frame1), static_cast<QWidget*>(form.DurchsatzList)})
        QVERIFY(!container->acceptDrops());

    // TakeDroppedFile alone: no data, a list without a local file.
    QString path = QStringLiteral("unverändert");
    QCOMPARE(TakeDroppedFile(nullptr, path), DropOutcome::NotAFileList);
    QMimeData empty;
    empty.setUrls({});
    QCOMPARE(TakeDroppedFile(&empty, path), DropOutcome::NotAFileList);
    QCOMPARE(path, QStringLiteral("unverändert"));
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"

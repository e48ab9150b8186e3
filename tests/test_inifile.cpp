#include "filefaults.h"
#include "settings/inifile.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int ModeOf(const QString& path)
{
    struct stat info
    {
    };
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void missingFileGivesDefaultAndStaysMissing();
    void pipeIsNotRead();
    void longValuesComeBackWhole();
    void oversizedFileIsNeitherReadNorReplaced();
    void valueRoundTrip_data();
    void valueRoundTrip();
    void write_data();
    void write();
    void severalKeysInOneWrite();
    void writeCreatesFileOwnerOnly();
    void writeKeepsModeOfExistingFile();
    void writeToReadOnlyFolderIsSilent();
    void writeCutShortKeepsTheOldFile();
    void emptyFileNameUsesFileNamedLast();
    void concurrentWritersKeepEachOthersKeys();

private:
    QString FilePath() const { return m_dir->filePath(QStringLiteral("Quorvel.INI")); }
    void Put(const QByteArray& bytes) const;
    QByteArray Get() const;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestIniFile::Put(const QByteArray& bytes) const
{
    QFile file(FilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestIniFile::Get() const
{
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<no file>");
    return file.readAll();
}

void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString def = QStringLiteral("<default>");

    QTest::newRow("plain") << QByteArray("[Quorvel]\r\nNLAbsName=Anna Muster\r\n") << "NLAbsName"
                           << "Anna Muster";
    QTest::newRow("names without regard to case")
        << QByteArray("[qUORVEL]\r\nnlabsname=Anna\r\n") << "NLAbsName"
        << "Anna";
    QTest::newRow("blanks around name and value")
        << QByteArray("  [ Quorvel ]  \r\n \t NLBetreff \t=   Hallo Welt \t \r\n") << "NLBetreff"
        << "Hallo Welt";
    QTest::newRow("double quotes keep inner blanks") << QByteArray("[Quorvel]\r\nA=\" x \"\r\n") << "A"
                                                     << " x ";
    QTest::newRow("single quotes") << QByteArray("[Quorvel]\r\nA='x'\r\n") << "A"
                                   << "x";
    QTest::newRow("only one pair dropped") << QByteArray("[Quorvel]\r\nA=\"\"x\"\"\r\n") << "A"
                                           << "\"x\"";
    QTest::newRow("unlike quotes stay") << QByteArray("[Quorvel]\r\nA=\"x'\r\n") << "A"
                                        << "\"x'";
    QTest::newRow("quote at one end stays") << QByteArray("[Quorvel]\r\nA=a\"b\"\r\n") << "A"
                                            << "a\"b\"";
    QTest::newRow("lone quote stays") << QByteArray("[Quorvel]\r\nA=\"\r\n") << "A"
                                      << "\"";
    QTest::newRow("empty value is not the default")
        << QByteArray("[Quorvel]\r\nNLAbsName=\r\n") << "NLAbsName"
        << "";
    QTest::newRow("equals sign inside value") << QByteArray("[Quorvel]\r\nA=b=c\r\n") << "A"
                                              << "b=c";
    QTest::newRow("missing key") << QByteArray("[Quorvel]\r\nB=1\r\n") << "A" << def;
    QTest::newRow("missing section") << QByteArray("[Andere]\r\nA=1\r\n") << "A" << def;
    QTest::newRow("key of another section")
        << QByteArray("[Andere]\r\nA=fremd\r\n[Quorvel]\r\nB=1\r\n[Dritte]\r\nA=auch fremd\r\n") << "A"
        << def;
    QTest::newRow("key before any section") << QByteArray("A=1\r\n[Quorvel]\r\n") << "A" << def;
    QTest::newRow("first line of a key counts") << QByteArray("[Quorvel]\r\nA=1\r\nA=2\r\n") << "A"
                                                << "1";
    QTest::newRow("first section of a name counts")
        << QByteArray("[Quorvel]\r\nB=1\r\n[Quorvel]\r\nA=2\r\n") << "A" << def;
    QTest::newRow("comment is no key") << QByteArray("[Quorvel]\r\n;A=1\r\n") << "A" << def;
    QTest::newRow("line without equals is no key") << QByteArray("[Quorvel]\r\nA\r\n") << "A" << def;
    QTest::newRow("LF-only lines") << QByteArray("[Quorvel]\nA=1\nB=2\n") << "B"
                                   << "2";
    QTest::newRow("no line end at the end") << QByteArray("[Quorvel]\r\nB=2") << "B"
                                            << "2";
    QTest::newRow("Windows-1252") << QByteArray("[Quorvel]\r\nNLBetreff=F\xfcr 5 \x80 \x84gut\x93\r\n")
                                  << "NLBetreff" << QStringLiteral("Für 5 € „gut“");
    QTest::newRow("byte-order mark before the section")
        << QByteArray("\xEF\xBB\xBF[Quorvel]\r\nA=1\r\n") << "A"
        << "1";
    // The mark before a value: UTF-8 behind it. The Windows version reads such a value
    // as Windows-1252 characters and may write it back changed; what it added or cut
    // reads as Windows-1252, the rest as UTF-8.
    // clang-format off
    QTest::newRow("UTF-8 behind the mark") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBFZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xF0\x9F\x98\x80\r\n") << "A" << QStringLiteral("Zażółć 😀");
    QTest::newRow("the mark alone") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBF\r\n") << "A" << "";
    QTest::newRow("inside quotes") << QByteArray("[Quorvel]\r\nA=\"\xEF\xBB\xBF \xC5\x82 \"\r\n") << "A" << QStringLiteral(" ł ");
    QTest::newRow("a Windows-1252 character added") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBFhas\xC5\x82o \xFC\x80\r\n") << "A" << QStringLiteral("hasło ü€");
    QTest::newRow("cut inside a character") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBF" "ab\xF0\x9F\x98\r\n") << "A" << QStringLiteral("abðŸ˜");
    QTest::newRow("overlong form is no character") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBF\xC0\xAF\xE0\x80\xAF\r\n") << "A" << QStringLiteral("À¯à€¯");
    QTest::newRow("beyond U+10FFFF is no character") << QByteArray("[Quorvel]\r\nA=\xEF\xBB\xBF\xF4\x90\x80\x80\r\n") << "A" << QStringLiteral("ô\u0090€€");
    QTest::newRow("mark not at the start") << QByteArray("[Quorvel]\r\nA=x\xEF\xBB\xBF\xC3\xBC\r\n") << "A" << QStringLiteral("xï»¿Ã¼");
    // clang-format on
}

void TestIniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    Put(content);
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), key, QStringLiteral("<default>"), FilePath()), expected);
    QCOMPARE(Get(), content); // reading changes nothing
}

void TestIniFile::missingFileGivesDefaultAndStaysMissing()
{
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("d"), FilePath()),
             QStringLiteral("d"));
    QVERIFY(!QFileInfo::exists(FilePath()));
}

// A pipe in place of the file would block a read until someone writes to it.
void TestIniFile::pipeIsNotRead()
{
    QCOMPARE(mkfifo(QFile::encodeName(FilePath()).constData(), 0600), 0);
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("d"), FilePath()),
             QStringLiteral("d"));
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("1"), FilePath());
    QVERIFY(!QFileInfo(FilePath()).isFile());
}

// The Windows version cuts a value at 32,766 characters; this one reads what it wrote.
void TestIniFile::longValuesComeBackWhole()
{
    const QString ansi = QString(70000, QLatin1Char('x')) + QStringLiteral("ü Ende");
    const QString other = QString(40000, QChar(0x0142)) + QStringLiteral("😀 Ende");
    for (const QString& value : {ansi, other}) {
        WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), value, FilePath());
        QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QString(), FilePath()), value);
    }
}

// What the program refuses to read it never writes, so every other key stays readable.
void TestIniFile::oversizedFileIsNeitherReadNorReplaced()
{
    Put("[Quorvel]\r\nA=1\r\n");
    const QRegularExpression notWritten(QStringLiteral("^Einstellung A nicht gespeichert: .* größer als"));
    QTest::ignoreMessage(QtWarningMsg, notWritten);
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QString(kMaxIniFileSize, QLatin1Char('x')),
                  FilePath());
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nA=1\r\n"));

    // A sparse file: big on paper, no room on disk.
    QFile file(FilePath());
    QVERIFY(file.resize(kMaxIniFileSize + 1));
    const QRegularExpression notRead(QStringLiteral("^Einstellungsdatei .* nicht gelesen: .* größer als"));
    QTest::ignoreMessage(QtWarningMsg, notRead);
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("d"), FilePath()),
             QStringLiteral("d"));
    QTest::ignoreMessage(QtWarningMsg, notRead);
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("B"), QStringLiteral("2"), FilePath());
    QCOMPARE(QFileInfo(FilePath()).size(), kMaxIniFileSize + 1);
}

void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray mixed = "; Kommentar ganz oben\r\n"
                             "[Andere]\r\n"
                             "NLBetreff=fremd\r\n"
                             "\r\n"
                             "[quorvel]\r\n"
                             "Unbekannt=bleibt\r\n"
                             "  nlbetreff = alt  \r\n"
                             "; Kommentar im Abschnitt\r\n"
                             "Zuletzt=1\r\n"
                             "\r\n"
                             "[Dritte]\r\n"
                             "X=3\r\n";
    QTest::newRow("replaced in place") << mixed << "NLBetreff"
                                       << "neu"
                                       << QByteArray("; Kommentar ganz oben\r\n"
                                                     "[Andere]\r\n"
                                                     "NLBetreff=fremd\r\n"
                                                     "\r\n"
                                                     "[quorvel]\r\n"
                                                     "Unbekannt=bleibt\r\n"
                                                     "nlbetreff=neu\r\n"
                                                     "; Kommentar im Abschnitt\r\n"
                                                     "Zuletzt=1\r\n"
                                                     "\r\n"
                                                     "[Dritte]\r\n"
                                                     "X=3\r\n");
    QTest::newRow("new key at the end of its section") << mixed << "SMTPSpeed"
                                                       << "12"
                                                       << QByteArray("; Kommentar ganz oben\r\n"
                                                                     "[Andere]\r\n"
                                                                     "NLBetreff=fremd\r\n"
                                                                     "\r\n"
                                                                     "[quorvel]\r\n"
                                                                     "Unbekannt=bleibt\r\n"
                                                                     "  nlbetreff = alt  \r\n"
                                                                     "; Kommentar im Abschnitt\r\n"
                                                                     "Zuletzt=1\r\n"
                                                                     "SMTPSpeed=12\r\n"
                                                                     "\r\n"
                                                                     "[Dritte]\r\n"
                                                                     "X=3\r\n");
    QTest::newRow("missing section appended")
        << QByteArray("[Andere]\r\nA=1\r\n") << "A"
        << "2" << QByteArray("[Andere]\r\nA=1\r\n\r\n[Quorvel]\r\nA=2\r\n");
    QTest::newRow("empty file") << QByteArray() << "A"
                                << "" << QByteArray("[Quorvel]\r\nA=\r\n");
    QTest::newRow("LF-only file written with CR LF") << QByteArray("[Quorvel]\nA=1\nB=2") << "A"
                                                     << "3" << QByteArray("[Quorvel]\r\nA=3\r\nB=2\r\n");
    QTest::newRow("a line break cannot start a key of its own")
        << QByteArray("[Quorvel]\r\n") << "A"
        << "x\r\n[Quorvel]\nB=evil" << QByteArray("[Quorvel]\r\nA=x  [Quorvel] B=evil\r\n");
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    Put(before);
    WriteIniValue(QStringLiteral("Quorvel"), key, value, FilePath());
    QCOMPARE(Get(), after);
    QVERIFY(!QFileInfo::exists(FilePath() + QStringLiteral(".lock")));
}

// A found account's keys go in one write: each lands where a write of its own puts it.
void TestIniFile::severalKeysInOneWrite()
{
    Put("[Quorvel]\r\nSMTPServer=alt\r\nNLBetreff=bleibt\r\n");
    WriteIniValues(QStringLiteral("Quorvel"),
                   {{QStringLiteral("SMTPServer"), QStringLiteral("mail.gmx.net:587")},
                    {QStringLiteral("SMTPLogin"), QStringLiteral("max@gmx.de")},
                    {QStringLiteral("IMAPServer"), QString()}},
                   FilePath());
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nSMTPServer=mail.gmx.net:587\r\nNLBetreff=bleibt\r\n"
                               "SMTPLogin=max@gmx.de\r\nIMAPServer=\r\n"));
    QVERIFY(!QFileInfo::exists(FilePath() + QStringLiteral(".lock")));
}

// The stored bytes of a value and what reading gives back. Values of Windows-1252
// characters are the bytes the Windows version writes; both versions drop the
// quotes that protect blanks and quotes at the ends.
void TestIniFile::valueRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("back");
    const QString lone = QString(QChar(0xD800)) + QLatin1Char('x') + QChar(0xDC00) + QChar(0xDBFF);
    const QString swapped = QString(QChar(0xDC00)) + QChar(0xD800);
    // clang-format off
    QTest::newRow("Windows-1252 as the Windows version writes it") << QStringLiteral("Grüße € „gut“ ‰ Œ") << QByteArray("Gr\xfc\xdf" "e \x80 \x84gut\x93 \x89 \x8c") << QStringLiteral("Grüße € „gut“ ‰ Œ");
    QTest::newRow("the five bytes Windows-1252 leaves open") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D") << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("Polish") << QStringLiteral("Zażółć gęślą jaźń") << QByteArray("\xEF\xBB\xBFZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84") << QStringLiteral("Zażółć gęślą jaźń");
    QTest::newRow("Cyrillic") << QStringLiteral("Привет") << QByteArray("\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") << QStringLiteral("Привет");
    QTest::newRow("emoji beside Windows-1252") << QStringLiteral("Grüße 😀 €") << QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 \xE2\x82\xAC") << QStringLiteral("Grüße 😀 €");
    QTest::newRow("Windows-1252 that starts like the mark") << QStringLiteral("ï»¿x") << QByteArray("\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx") << QStringLiteral("ï»¿x");
    QTest::newRow("lone surrogates") << lone << QByteArray("\xEF\xBB\xBF\xED\xA0\x80x\xED\xB0\x80\xED\xAF\xBF") << lone;
    QTest::newRow("surrogates the wrong way round") << swapped << QByteArray("\xEF\xBB\xBF\xED\xB0\x80\xED\xA0\x80") << swapped;
    QTest::newRow("in double quotes") << QStringLiteral("\"Bäckerei Müller\"") << QByteArray("\"\"B\xe4" "ckerei M\xfcller\"\"") << QStringLiteral("\"Bäckerei Müller\"");
    QTest::newRow("in apostrophes") << QStringLiteral("'x'") << QByteArray("\"'x'\"") << QStringLiteral("'x'");
    QTest::newRow("a quote at the start only") << QStringLiteral("\"x") << QByteArray("\"\"x\"") << QStringLiteral("\"x");
    QTest::newRow("a quote at the end only") << QStringLiteral("x\"") << QByteArray("x\"") << QStringLiteral("x\"");
    QTest::newRow("blanks at the ends") << QStringLiteral("  x y  ") << QByteArray("\"  x y  \"") << QStringLiteral("  x y  ");
    QTest::newRow("tab at the end") << QStringLiteral("x\t") << QByteArray("\"x\t\"") << QStringLiteral("x\t");
    QTest::newRow("only blanks") << QStringLiteral("   ") << QByteArray("\"   \"") << QStringLiteral("   ");
    QTest::newRow("a blank behind the mark stays without quotes") << QStringLiteral(" 😀") << QByteArray("\xEF\xBB\xBF \xF0\x9F\x98\x80") << QStringLiteral(" 😀");
    QTest::newRow("a blank at the end of the UTF-8 form") << QStringLiteral("😀 ") << QByteArray("\"\xEF\xBB\xBF\xF0\x9F\x98\x80 \"") << QStringLiteral("😀 ");
    QTest::newRow("line breaks become blanks") << QStringLiteral("a\r\nb") << QByteArray("a  b") << QStringLiteral("a  b");
    QTest::newRow("a line break at the end") << QStringLiteral("x\n") << QByteArray("\"x \"") << QStringLiteral("x ");
    QTest::newRow("empty") << QString() << QByteArray() << QString();
    // clang-format on
}

void TestIniFile::valueRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);
    QFETCH(QString, back);
    Put("[Quorvel]\r\nVorher=1\r\n");
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), value, FilePath());
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("Danach"), QStringLiteral("2"), FilePath());
    QCOMPARE(Get(), "[Quorvel]\r\nVorher=1\r\nA=" + stored + "\r\nDanach=2\r\n");
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QString(), FilePath()), back);
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("Vorher"), QString(), FilePath()),
             QStringLiteral("1"));
}

void TestIniFile::writeCreatesFileOwnerOnly()
{
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("SMTPPass"), QStringLiteral("1234"), FilePath());
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nSMTPPass=1234\r\n"));
    QCOMPARE(ModeOf(FilePath()), 0600);
    // Only the temporary name is renamed; nothing else is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Quorvel.INI")});
}

void TestIniFile::writeKeepsModeOfExistingFile()
{
    Put("[Quorvel]\r\nA=1\r\n");
    QCOMPARE(chmod(QFile::encodeName(FilePath()).constData(), 0640), 0);
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("2"), FilePath());
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nA=2\r\n"));
    QCOMPARE(ModeOf(FilePath()), 0640);
}

void TestIniFile::writeToReadOnlyFolderIsSilent()
{
    // A "folder" that is a plain file fails for every user, root included.
    const QString notAFolder = m_dir->filePath(QStringLiteral("datei"));
    QFile plain(notAFolder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("neu"),
                  notAFolder + QStringLiteral("/Quorvel.INI"));
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("d"), QString()),
             QStringLiteral("d"));

    // A folder that nothing can be created in, whose settings file could still be
    // written over in place.
    Put("[Quorvel]\r\nA=alt\r\n");
    {
        const UnwritablePath folder(m_dir->path());
        QVERIFY(folder.isUnwritable());
        WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("neu"), FilePath());
        WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("B"), QStringLiteral("neu"), FilePath());
    }
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nA=alt\r\n"));
}

// A write that stops half-way, as on a full disk, leaves the old file whole.
void TestIniFile::writeCutShortKeepsTheOldFile()
{
    QByteArray old("[Quorvel]\r\n");
    for (int i = 0; i < 20; ++i)
        old += "Schluessel" + QByteArray::number(i) + "=alter Wert " + QByteArray::number(i) + "\r\n";
    Put(old);
    {
        // Room for the lock file and for more than half of the new file.
        const FileSizeLimit limit(rlim_t(old.size()));
        WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("Schluessel0"), QString(200, u'n'),
                      FilePath());
    }
    QCOMPARE(Get(), old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Quorvel.INI")});
    // Once there is room again, the value is written.
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("Schluessel0"), QStringLiteral("neu"),
                  FilePath());
    QVERIFY(Get().startsWith("[Quorvel]\r\nSchluessel0=neu\r\nSchluessel1=alter Wert 1\r\n"));
}

void TestIniFile::emptyFileNameUsesFileNamedLast()
{
    const QString other = m_dir->filePath(QStringLiteral("Andere.ini"));
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("1"), FilePath());
    WriteIniValue(QStringLiteral("Quorvel"), QStringLiteral("B"), QStringLiteral("2"), QString());
    QCOMPARE(Get(), QByteArray("[Quorvel]\r\nA=1\r\nB=2\r\n"));
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("B"), QString(), QString()),
             QStringLiteral("2"));
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("B"), QStringLiteral("d"), other),
             QStringLiteral("d"));
    QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), QStringLiteral("A"), QStringLiteral("d"), QString()),
             QStringLiteral("d")); // now the other file
}

// Each read-modify-write holds the lock: keys written at the same time by two
// writers all end up in the file.
void TestIniFile::concurrentWritersKeepEachOthersKeys()
{
    constexpr int kKeys = 60;
    const QString path = FilePath();
    auto writer = [path](const QString& prefix) {
        return QThread::create([path, prefix] {
            for (int i = 0; i < kKeys; ++i)
                WriteIniValue(QStringLiteral("Quorvel"), prefix + QString::number(i), QString::number(i),
                              path);
        });
    };
    std::unique_ptr<QThread> first(writer(QStringLiteral("A")));
    std::unique_ptr<QThread> second(writer(QStringLiteral("B")));
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B")}) {
        for (int i = 0; i < kKeys; ++i)
            QCOMPARE(ReadIniValue(QStringLiteral("Quorvel"), prefix + QString::number(i), QString(), path),
                     QString::number(i));
    }
}

QUORVEL_TEST_MAIN(TestIniFile)
#include "test_inifile.moc"

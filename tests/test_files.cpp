#include "filefaults.h"
#include "testmain.h"
#include "text/ansi.h"
#include "text/files.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void trailingSeparator_data();
    void trailingSeparator();
    void appDirEndsInOneSeparator();
    void versionText_data();
    void versionText();
    void fileExists_data();
    void fileExists();
    void readWholeFileKeepsEveryByte();
    void readWholeFileOfNoFile_data();
    void readWholeFileOfNoFile();
    void readWholeFileUnreadable();
    void decodeTextLine_data();
    void decodeTextLine();
    void ansiRoundTrip();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

QString TestFiles::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void TestFiles::init()
{
    QVERIFY(m_dir.isValid());
}

void TestFiles::trailingSeparator_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("without") << "/opt/quorvel" << "/opt/quorvel/";
    QTest::newRow("with") << "/opt/quorvel/" << "/opt/quorvel/";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("empty") << "" << "/";
    // clang-format on
}

void TestFiles::trailingSeparator()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QCOMPARE(WithTrailingSeparator(path), result);
}

void TestFiles::appDirEndsInOneSeparator()
{
    const QString dir = AppDir();
    QVERIFY(dir.endsWith('/'));
    QVERIFY(!dir.endsWith("//"));
    QVERIFY(QFileInfo::exists(dir + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

void TestFiles::versionText_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("result");
    // clang-format off
    QTest::newRow("title") << 257 << 105 << "1.3a";
    QTest::newRow("bare long") << 1 << 105 << "1.3.105";
    QTest::newRow("about window") << 256 << 105 << " (V1.3a)";
    QTest::newRow("wrapped long") << 0 << 105 << " (V1.3.105)";
    QTest::newRow("brackets long") << 2 << 105 << " [V1.3.105]";
    QTest::newRow("brackets short") << 258 << 105 << " [V1.3a]";
    QTest::newRow("unknown wrapping") << 3 << 105 << "";
    QTest::newRow("unknown wrapping, short") << 259 << 105 << "";
    QTest::newRow("other bits ignored") << (512 | 257) << 105 << "1.3a";
    QTest::newRow("revision below 100") << 257 << 99 << "1.3";
    QTest::newRow("149 is a") << 257 << 149 << "1.3a";
    QTest::newRow("150 rounds to b") << 257 << 150 << "1.3b";
    QTest::newRow("250 rounds to b") << 257 << 250 << "1.3b";
    QTest::newRow("251 is c") << 257 << 251 << "1.3c";
    QTest::newRow("350 rounds to d") << 257 << 350 << "1.3d";
    // clang-format on
}

void TestFiles::versionText()
{
    QFETCH(int, flags);
    QFETCH(int, revision);
    QFETCH(QString, result);
    QCOMPARE(VersionText(flags, VersionNumbers{1, 3, revision}), result);
    if (revision == 105)
        QCOMPARE(VersionText(flags), result);
}

void TestFiles::fileExists_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");
    // clang-format off
    QTest::newRow("empty") << "" << false;
    QTest::newRow("file") << "liste.txt" << true;
    QTest::newRow("read-only file") << "nurlesen.txt" << true;
    QTest::newRow("folder") << "ordner" << false;
    QTest::newRow("folder with separator") << "ordner/" << false;
    QTest::newRow("hidden file") << ".versteckt.txt" << false;
    QTest::newRow("missing") << "fehlt.txt" << false;
    QTest::newRow("in a missing folder") << "nirgends/liste.txt" << false;
    QTest::newRow("pattern with a match") << "*.txt" << true;
    QTest::newRow("pattern matching only a folder") << "ord*" << false;
    QTest::newRow("pattern matching only a hidden file") << ".vers*" << false;
    QTest::newRow("question mark") << "list?.txt" << true;
    QTest::newRow("pattern without a match") << "*.csv" << false;
    QTest::newRow("pipe") << "rohr" << false;
    // clang-format on
}

void TestFiles::fileExists()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);
    write("liste.txt", "a@example.com\r\n");
    const QString readOnly = write("nurlesen.txt", "x");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    write(".versteckt.txt", "x");
    QDir(m_dir.path()).mkdir("ordner");
    ::mkfifo(QFile::encodeName(m_dir.filePath("rohr")).constData(), 0600);
    QCOMPARE(FileExists(relative.isEmpty() ? QString() : m_dir.filePath(relative)), exists);
}

void TestFiles::readWholeFileKeepsEveryByte()
{
    QByteArray bytes("a@example.com\r\nb@example.com\r\n\r\n\x1A");
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    QCOMPARE(ReadWholeFile(write("alles.txt", bytes)), bytes);
}

void TestFiles::readWholeFileOfNoFile_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("read"); // ReadCompleteFile: an empty file is read, nothing else
    // clang-format off
    QTest::newRow("missing") << "fehlt.txt" << false;
    QTest::newRow("folder") << "ordner" << false;
    QTest::newRow("hidden") << ".versteckt.txt" << false;
    QTest::newRow("empty file") << "leer.txt" << true;
    QTest::newRow("pipe") << "rohr" << false;
    // clang-format on
}

void TestFiles::readWholeFileOfNoFile()
{
    QFETCH(QString, relative);
    QFETCH(bool, read);
    write(".versteckt.txt", "geheim@example.com");
    write("leer.txt", "");
    QDir(m_dir.path()).mkdir("ordner");
    ::mkfifo(QFile::encodeName(m_dir.filePath("rohr")).constData(), 0600);
    QCOMPARE(ReadWholeFile(m_dir.filePath(relative)), QByteArray());
    const std::optional<QByteArray> complete = ReadCompleteFile(m_dir.filePath(relative));
    QCOMPARE(complete.has_value(), read);
    QCOMPARE(complete.value_or(QByteArray()), QByteArray());
}

void TestFiles::readWholeFileUnreadable()
{
    const QString path = write("gesperrt.txt", "a@example.com");
    const UnreadablePath unreadable(path);
    QVERIFY(unreadable.isUnreadable());
    QCOMPARE(ReadWholeFile(path), QByteArray());
    QVERIFY(!ReadCompleteFile(path));
}

void TestFiles::decodeTextLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("UTF-8") << QByteArray("m\xC3\xBCller@example.com") << QString("müller@example.com");
    QTest::newRow("Windows-1252") << QByteArray("m\xFCller@example.com\x80") << QString("müller@example.com€");
    QTest::newRow("plain ASCII") << QByteArray("a@example.com") << QString("a@example.com");
    QTest::newRow("UTF-8 with one stray byte: the line is Windows-1252") << QByteArray("m\xC3\xBCller@caf\xE9.example") << QString("mÃ¼ller@café.example");
    QTest::newRow("overlong form is no UTF-8") << QByteArray("a\xC0\xAF@example.com") << QString("aÀ¯@example.com");
    QTest::newRow("encoded surrogate is no UTF-8") << QByteArray("a\xED\xA0\x80@example.com") << QString("aí\u00A0€@example.com");
    QTest::newRow("cut UTF-8 sequence") << QByteArray("b\xC3") << QString("bÃ");
    QTest::newRow("empty") << QByteArray() << QString();
    // clang-format on
}

void TestFiles::decodeTextLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(DecodeTextLine(bytes), text);
}

void TestFiles::ansiRoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = FromAnsi(all);
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0xE4), QChar(u'ä'));
    QCOMPARE(ToAnsi(text), all);
    QVERIFY(IsAnsiText(text));
    QVERIFY(!IsAnsiText(QStringLiteral("→")));
    QCOMPARE(ToAnsi(QStringLiteral("a→b")), QByteArray("a?b"));
}

QUORVEL_TEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"

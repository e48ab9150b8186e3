// The record of the SMTP dialogue for the send log, fed with libcurl's debug output
// directly: what the client sends inside an AUTH exchange is masked, the rest is kept.

#include "mailing/smtptransfer.h"

#include <QtTest>

namespace {

// "versand" and "Geh3im!Wort" as PLAIN and LOGIN send them.
const QString kPlainResponse = QStringLiteral("AHZlcnNhbmQAR2VoM2ltIVdvcnQ=");
const QString kLoginUser = QStringLiteral("dmVyc2FuZA==");
const QString kLoginPassword = QStringLiteral("R2VoM2ltIVdvcnQ=");

// "> text" is sent by the program, "< text" received from the server, each piece
// as libcurl hands it to its debug callback.
QStringList Record(const QStringList& pieces)
{
    SmtpDialogue dialogue;
    for (const QString& piece : pieces) {
        const curl_infotype type = piece.startsWith(u'>') ? CURLINFO_HEADER_OUT : CURLINFO_HEADER_IN;
        dialogue.Take(type, piece.mid(2).toUtf8());
    }
    return dialogue.Lines();
}

} // namespace

class TestSmtpDialogue : public QObject
{
    Q_OBJECT
private slots:
    void authIsMasked_data();
    void authIsMasked();
};

void TestSmtpDialogue::authIsMasked_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("lines");
    const QString ok = QStringLiteral("235 2.7.0 Authentication successful");
    const QString refused = QStringLiteral("535 5.7.8 Authentication credentials invalid");
    const QString mailFrom = QStringLiteral("MAIL FROM:<a@example.org>");
    // clang-format off
    QTest::newRow("PLAIN with its initial response") << QStringList{"> AUTH PLAIN " + kPlainResponse + "\r\n", "< " + ok + "\r\n", "> " + mailFrom + "\r\n", "< 250 OK\r\n"} << QStringList{"AUTH PLAIN ****", ok, mailFrom, "250 OK"};
    QTest::newRow("PLAIN after a 334 challenge") << QStringList{"> AUTH PLAIN\r\n", "< 334 \r\n", "> " + kPlainResponse + "\r\n", "< " + ok + "\r\n", "> " + mailFrom + "\r\n"} << QStringList{"AUTH PLAIN", "334", "AUTH PLAIN ****", ok, mailFrom};
    QTest::newRow("LOGIN with two challenges") << QStringList{"> AUTH LOGIN\r\n", "< 334 VXNlcm5hbWU6\r\n", "> " + kLoginUser + "\r\n", "< 334 UGFzc3dvcmQ6\r\n", "> " + kLoginPassword + "\r\n", "< " + ok + "\r\n", "> " + mailFrom + "\r\n"} << QStringList{"AUTH LOGIN", "334 VXNlcm5hbWU6", "AUTH LOGIN ****", "334 UGFzc3dvcmQ6", "AUTH LOGIN ****", ok, mailFrom};
    QTest::newRow("LOGIN with the user name at once") << QStringList{"> AUTH LOGIN " + kLoginUser + "\r\n", "< 334 UGFzc3dvcmQ6\r\n", "> " + kLoginPassword + "\r\n", "< " + ok + "\r\n", "> " + mailFrom + "\r\n"} << QStringList{"AUTH LOGIN ****", "334 UGFzc3dvcmQ6", "AUTH LOGIN ****", ok, mailFrom};
    QTest::newRow("refused at once") << QStringList{"> AUTH PLAIN " + kPlainResponse + "\r\n", "< " + refused + "\r\n", "> QUIT\r\n", "< 221 Bye\r\n"} << QStringList{"AUTH PLAIN ****", refused, "QUIT", "221 Bye"};
    QTest::newRow("refused after the password") << QStringList{"> AUTH LOGIN\r\n", "< 334 VXNlcm5hbWU6\r\n", "> " + kLoginUser + "\r\n", "< 334 UGFzc3dvcmQ6\r\n", "> " + kLoginPassword + "\r\n", "< " + refused + "\r\n", "> QUIT\r\n"} << QStringList{"AUTH LOGIN", "334 VXNlcm5hbWU6", "AUTH LOGIN ****", "334 UGFzc3dvcmQ6", "AUTH LOGIN ****", refused, "QUIT"};
    QTest::newRow("command in small letters") << QStringList{"> auth plain " + kPlainResponse + "\r\n", "< " + ok + "\r\n"} << QStringList{"AUTH PLAIN ****", ok};
    QTest::newRow("reply in two pieces before AUTH") << QStringList{"> EHLO client\r\n", "< 250-testsmtp\r\n250 AU", "< TH PLAIN LOGIN\r\n", "> AUTH PLAIN " + kPlainResponse + "\r\n", "< " + ok + "\r\n"} << QStringList{"EHLO client", "250-testsmtp", "250 AUTH PLAIN LOGIN", "AUTH PLAIN ****", ok};
    QTest::newRow("no AUTH: every command kept") << QStringList{"> EHLO client\r\n", "< 250 testsmtp\r\n", "> " + mailFrom + "\r\n", "< 250 OK\r\n", "> RCPT TO:<b@example.org>\r\n"} << QStringList{"EHLO client", "250 testsmtp", mailFrom, "250 OK", "RCPT TO:<b@example.org>"};
    // clang-format on
}

void TestSmtpDialogue::authIsMasked()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    const QStringList recorded = Record(pieces);
    QCOMPARE(recorded, lines);
    for (const QString& secret : {kPlainResponse, kLoginUser, kLoginPassword})
        QVERIFY2(!recorded.join(u'\n').contains(secret), qPrintable(recorded.join(u'\n')));
}

QTEST_APPLESS_MAIN(TestSmtpDialogue)
#include "test_smtpdialogue.moc"

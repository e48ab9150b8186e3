// The marks of a mailing: the tag of its address list, how a message carries it in
// Message-ID and List-Id, and how it is read back from what bounces and replies quote;
// the proof beside it, which names the recipient under this installation's secret.

#include "smtp/mailaddress.h"
#include "smtp/mailingmark.h"
#include "smtp/messagedata.h"
#include "testmain.h"
#include "text/userstore.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The header lines of a message as it goes out, unfolded, by name.
QMultiMap<QByteArray, QByteArray> HeaderLines(const OutgoingMessage& message)
{
    MessageData data(message);
    const QByteArray bytes = data.Read(data.Size());
    QMultiMap<QByteArray, QByteArray> headers;
    QByteArray unfolded = bytes.left(bytes.indexOf("\r\n\r\n"));
    unfolded.replace("\r\n ", " ");
    for (const QByteArray& line : unfolded.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    return headers;
}

OutgoingMessage Message(const QString& sender, const MailingMark& mark)
{
    return {.sender = *ParseMailAddress(sender),
            .recipients = {{.address = *ParseMailAddress(QStringLiteral("anna@example.com"))}},
            .subject = QStringLiteral("Newsletter"),
            .text = QStringLiteral("Text"),
            .mark = mark};
}

const QByteArray kTag = "af6de492831a";

} // namespace

class TestMailingMark : public QObject
{
    Q_OBJECT
private slots:
    void listTag_data();
    void listTag();
    void tagsTellListsApart();
    void messageCarriesMarks_data();
    void messageCarriesMarks();
    void tagReadBack_data();
    void tagReadBack();
    void proofNamesItsRecipientOnly();
    void proofNeedsThisInstallation();
    void markReadBack_data();
    void markReadBack();

private:
    QTemporaryDir m_dir;
};

// The tags are pinned: a mailing sent with one version must be recognised by the next.
void TestMailingMark::listTag_data()
{
    QTest::addColumn<QString>("addressFile");
    QTest::addColumn<QByteArray>("tag");
    // clang-format off
    QTest::newRow("plain name") << "kunden.csv" << QByteArray("af6de492831a");
    QTest::newRow("moved to another folder") << "/home/verein/Listen/alt/kunden.csv" << QByteArray("af6de492831a");
    QTest::newRow("another case") << "KUNDEN.CSV" << QByteArray("af6de492831a");
    QTest::newRow("another extension: the same list files, the same tag") << "kunden.txt" << QByteArray("af6de492831a");
    QTest::newRow("blank in the name") << "Adressen 2026.csv" << QByteArray("a5645b0c8a65");
    QTest::newRow("umlaut in capitals") << "/tmp/MÜLLER-Liste.txt" << QByteArray("cccf9f420032");
    // clang-format on
}

void TestMailingMark::listTag()
{
    QFETCH(QString, addressFile);
    QFETCH(QByteArray, tag);
    QCOMPARE(ListTag(addressFile), tag);
    QVERIFY(IsListTag(tag));
}

void TestMailingMark::tagsTellListsApart()
{
    const QStringList names{"kunden.csv", "kunden2.csv", "kunden.2026.csv", "mitglieder.txt", "adressen"};
    QSet<QByteArray> tags;
    for (const QString& name : names) {
        const QByteArray tag = ListTag(name);
        QVERIFY2(IsListTag(tag), tag.constData());
        tags.insert(tag);
    }
    QCOMPARE(tags.size(), names.size());
    // The tag tells nothing of the name.
    QVERIFY(!ListTag("kunden.csv").contains("kunden"));
}

void TestMailingMark::messageCarriesMarks_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("listTag");
    QTest::addColumn<QByteArray>("proof");
    QTest::addColumn<QByteArray>("listId");    // empty: no List-Id
    QTest::addColumn<QByteArray>("idPattern"); // of the Message-ID
    const QByteArray uuid = "<[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    const QByteArray proof = "0123456789abcdef01234567";
    // clang-format off
    QTest::newRow("tagged, with the recipient's proof") << "versand@example.org" << kTag << proof << QByteArray("<qaf6de492831a.example.org>") << uuid + "\\.qaf6de492831a\\.0123456789abcdef01234567@example\\.org>";
    QTest::newRow("tagged, without a proof (as before proofs)") << "versand@example.org" << kTag << QByteArray() << QByteArray("<qaf6de492831a.example.org>") << uuid + "\\.qaf6de492831a@example\\.org>";
    QTest::newRow("umlaut domain in its ASCII form") << "info@bäckerei.example" << kTag << proof << QByteArray("<qaf6de492831a.xn--bckerei-5wa.example>") << uuid + "\\.qaf6de492831a\\.0123456789abcdef01234567@xn--bckerei-5wa\\.example>";
    QTest::newRow("no tag: as ever") << "versand@example.org" << QByteArray() << QByteArray() << QByteArray() << uuid + "@example\\.org>";
    QTest::newRow("not a tag: no marks, nothing of it in the headers") << "versand@example.org" << QByteArray("x\r\nBcc: y") << proof << QByteArray() << uuid + "@example\\.org>";
    QTest::newRow("not a proof: the tag alone") << "versand@example.org" << kTag << QByteArray("x\r\nBcc: y") << QByteArray("<qaf6de492831a.example.org>") << uuid + "\\.qaf6de492831a@example\\.org>";
    // clang-format on
}

void TestMailingMark::messageCarriesMarks()
{
    QFETCH(QString, sender);
    QFETCH(QByteArray, listTag);
    QFETCH(QByteArray, proof);
    QFETCH(QByteArray, listId);
    QFETCH(QByteArray, idPattern);
    const QMultiMap<QByteArray, QByteArray> headers = HeaderLines(Message(sender, {listTag, proof}));
    QCOMPARE(headers.values("list-id"), listId.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{listId});
    QCOMPARE(headers.values("message-id").size(), 1);
    const QByteArray messageId = headers.value("message-id");
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(idPattern)))
                 .match(QString::fromLatin1(messageId))
                 .hasMatch(),
             messageId.constData());
    QVERIFY(!headers.contains("bcc"));
    // Read back from either.
    const std::optional<QByteArray> expected = listId.isEmpty() ? std::nullopt : std::optional(listTag);
    QCOMPARE(ListTagOfMessageId(messageId), expected);
    QCOMPARE(ListTagOfListId(listId), expected);
}

void TestMailingMark::tagReadBack_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("listId");    // a List-Id value, else a Message-ID
    QTest::addColumn<QByteArray>("tag"); // empty: none
    const QByteArray tag = "af6de492831a";
    // clang-format off
    QTest::newRow("Message-ID") << QByteArray("<0b1c-2d.qaf6de492831a@example.org>") << false << tag;
    QTest::newRow("Message-ID without brackets, as GMime gives it") << QByteArray("0b1c-2d.qaf6de492831a@example.org") << false << tag;
    QTest::newRow("Message-ID with blanks and capitals") << QByteArray("  <0B1C-2D.QAF6DE492831A@EXAMPLE.ORG>\t") << false << tag;
    QTest::newRow("Message-ID of another program") << QByteArray("<20260310081402.4F1A21C0A3@mail.example.org>") << false << QByteArray();
    QTest::newRow("Message-ID with a tag one digit short") << QByteArray("<0b1c.qaf6de492831@example.org>") << false << QByteArray();
    QTest::newRow("Message-ID with a tag that is no hex") << QByteArray("<0b1c.qaf6de49283zz@example.org>") << false << QByteArray();
    QTest::newRow("Message-ID whose domain looks like a tag") << QByteArray("<0b1c@x.qaf6de492831a>") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("List-Id") << QByteArray("<qaf6de492831a.example.org>") << true << tag;
    QTest::newRow("List-Id with a name before it") << QByteArray("Verein Nordhalm <QAF6DE492831A.Example.ORG>") << true << tag;
    QTest::newRow("List-Id without brackets") << QByteArray(" qaf6de492831a.example.org ") << true << tag;
    QTest::newRow("List-Id of a mailing list") << QByteArray("<vorstand.lists.example.org>") << true << QByteArray();
    QTest::newRow("List-Id without a domain") << QByteArray("<qaf6de492831a>") << true << QByteArray();
    // clang-format on
}

void TestMailingMark::tagReadBack()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, listId);
    QFETCH(QByteArray, tag);
    const std::optional<QByteArray> read = listId ? ListTagOfListId(value) : ListTagOfMessageId(value);
    QCOMPARE(read, tag.isEmpty() ? std::nullopt : std::optional(tag));
}

// A proof is the recipient's: another address, another list or a changed digit is no
// proof, and the same recipient in another spelling (the same key) is.
void TestMailingMark::proofNamesItsRecipientOnly()
{
    const UserStoreOverride store(m_dir.filePath(QStringLiteral("proof.ini")));
    const QByteArray proof = RecipientProof(kTag, "anna@example.org");
    QCOMPARE(proof.size(), 24);
    QCOMPARE(RecipientProof(kTag, "anna@example.org"), proof);
    const MailingMark mark{.tag = kTag, .proof = proof};
    QVERIFY(ProofNames(mark, "anna@example.org"));
    QVERIFY(!ProofNames(mark, "bernd@example.org"));
    QVERIFY(!ProofNames(mark, "anna@example.org "));
    QVERIFY(!ProofNames({.tag = ListTag(QStringLiteral("andere.txt")), .proof = proof}, "anna@example.org"));
    QByteArray changed = proof;
    changed[23] = changed[23] == '0' ? '1' : '0';
    QVERIFY(!ProofNames({.tag = kTag, .proof = changed}, "anna@example.org"));
    QVERIFY(!ProofNames({.tag = kTag}, "anna@example.org"));
    QVERIFY(!ProofNames({.tag = kTag, .proof = proof.toUpper()}, "anna@example.org"));
}

// The secret is made once per installation, kept in the per-user store (never the
// settings file), and another installation's proofs prove nothing here.
void TestMailingMark::proofNeedsThisInstallation()
{
    QByteArray here;
    {
        const UserStoreOverride store(m_dir.filePath(QStringLiteral("here.ini")));
        here = RecipientProof(kTag, "anna@example.org");
        QCOMPARE(RecipientProof(kTag, "anna@example.org"), here);
    }
    const QSettings stored(m_dir.filePath(QStringLiteral("here.ini")), QSettings::IniFormat);
    const QByteArray secret =
        QByteArray::fromBase64(stored.value(QStringLiteral("Quorvel/Empfaengernachweis")).toByteArray());
    QVERIFY2(secret.size() >= 16, "at least 128 bits");
    const UserStoreOverride elsewhere(m_dir.filePath(QStringLiteral("elsewhere.ini")));
    QVERIFY(RecipientProof(kTag, "anna@example.org") != here);
    QVERIFY(!ProofNames({.tag = kTag, .proof = here}, "anna@example.org"));
}

void TestMailingMark::markReadBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("subject");   // the subject of an "Abmelden", else a Message-ID
    QTest::addColumn<QByteArray>("tag"); // empty: none
    QTest::addColumn<QByteArray>("proof");
    const QByteArray proof = "0123456789abcdef01234567";
    // clang-format off
    QTest::newRow("Message-ID with a proof") << "<0b1c-2d.qaf6de492831a.0123456789abcdef01234567@example.org>" << false << kTag << proof;
    QTest::newRow("in capitals") << "<0B1C-2D.QAF6DE492831A.0123456789ABCDEF01234567@EXAMPLE.ORG>" << false << kTag << proof;
    QTest::newRow("without a proof, as sent before") << "<0b1c-2d.qaf6de492831a@example.org>" << false << kTag << QByteArray();
    QTest::newRow("a proof one digit short: the tag is not where it belongs") << "<0b1c.qaf6de492831a.0123456789abcdef0123456@example.org>" << false << QByteArray() << QByteArray();
    QTest::newRow("more parts before the marks") << "<x.0b1c.qaf6de492831a.0123456789abcdef01234567@example.org>" << false << QByteArray() << QByteArray();
    QTest::newRow("subject of the link") << "Abmelden qaf6de492831a.0123456789abcdef01234567" << true << kTag << proof;
    QTest::newRow("subject with a reply prefix") << "AW: Abmelden QAF6DE492831A.0123456789ABCDEF01234567" << true << kTag << proof;
    QTest::newRow("subject with the tag alone") << "Abmelden qaf6de492831a" << true << QByteArray() << QByteArray();
    QTest::newRow("subject with the mark inside a word") << "Abmelden xqaf6de492831a.0123456789abcdef01234567" << true << QByteArray() << QByteArray();
    // clang-format on
}

void TestMailingMark::markReadBack()
{
    QFETCH(QString, value);
    QFETCH(bool, subject);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, proof);
    const std::optional<MailingMark> read = subject ? MarkInText(value) : MarkOfMessageId(value.toLatin1());
    QCOMPARE(read, tag.isEmpty() ? std::nullopt : std::optional(MailingMark{.tag = tag, .proof = proof}));
}

QUORVEL_TEST_GUILESS_MAIN(TestMailingMark)
#include "test_mailingmark.moc"

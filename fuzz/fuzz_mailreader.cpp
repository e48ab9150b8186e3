// The mail reader: whatever a mailbox holds (any MIME, broken or cut off, any
// bytes), reading it ends, and what it tells keeps to its form: a bounce names at
// most its bound of addresses, a hard one at least one; a status reads "4.x.y" or
// "5.x.y"; a reason is one bounded line; a tag is a list tag, a mark a tag with a
// proof of its form or none, a few at most. (An address may hold what the mail put in
// it, a line break decoded from a quoted local part too: whoever writes one checks it
// first.) What the headers alone
// call an automatic answer the whole mail calls one too, so that no bounce or
// request is passed over for one.
//
// Input: a mail as an IMAP server delivers it.

#include "fuzzsupport.h"
#include "mailbox/mailreader.h"
#include "smtp/mailingmark.h"

#include <QRegularExpression>

namespace {

// What BODY.PEEK[HEADER] gives of the mail.
QByteArrayView HeaderPart(QByteArrayView mail)
{
    for (const QByteArrayView end : {QByteArrayView("\r\n\r\n"), QByteArrayView("\n\n")}) {
        if (const qsizetype at = mail.indexOf(end); at >= 0)
            return mail.first(at + end.size());
    }
    return mail;
}

QString Described(const MailFacts& facts)
{
    return QStringLiteral("kind %1, recipients %2, status %3, reason %4, tag %5")
        .arg(int(facts.kind))
        .arg(Shown(facts.recipients.join(u'|')), Shown(facts.status), Shown(facts.reason),
             ShownBytes(facts.listTag));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView mail = FuzzBytes(data, size);
    const MailFacts facts = ReadMail(mail);
    const QString detail = Described(facts);

    static const QRegularExpression status(QStringLiteral("^([45]\\.\\d{1,3}\\.\\d{1,3})?$"));
    FUZZ_CHECK(status.match(facts.status).hasMatch(), detail);
    FUZZ_CHECK(facts.reason.size() <= 200 && !facts.reason.contains(u'\n'), detail);
    FUZZ_CHECK(facts.listTag.isEmpty() || IsListTag(facts.listTag), detail);
    const bool bounce = facts.kind == MailKind::HardBounce || facts.kind == MailKind::SoftBounce;
    FUZZ_CHECK(facts.recipients.size() <= 50 && (bounce || facts.recipients.isEmpty()), detail);
    FUZZ_CHECK(facts.kind != MailKind::HardBounce || !facts.recipients.isEmpty(), detail);
    for (const QString& recipient : facts.recipients)
        FUZZ_CHECK(recipient.contains(u'@'), detail);
    FUZZ_CHECK(facts.marks.size() <= 10, detail);
    static const QRegularExpression proof(QStringLiteral("^([0-9a-f]{24})?$"));
    for (const MailingMark& mark : facts.marks)
        FUZZ_CHECK(IsListTag(mark.tag) && proof.match(QString::fromLatin1(mark.proof)).hasMatch(), detail);

    const HeaderVerdict verdict = ReadHeaders(HeaderPart(mail));
    FUZZ_CHECK(verdict.autoReply == (facts.kind == MailKind::AutoReply), detail);
    FUZZ_CHECK(!(verdict.autoReply && verdict.fetchWhole), detail);
    FUZZ_CHECK(verdict.listTag.isEmpty() || IsListTag(verdict.listTag), detail);
    return 0;
}

#pragma once
// The marks by which a mailing's messages are recognised when something comes back
// to the sender: a bounce quotes the message's Message-ID or its headers, a reply
// names the Message-ID in In-Reply-To and References. Both carry a tag of the
// address list, "q" and 12 hex digits: stable when the user moves the list, and
// telling nothing of its name.
//
//   Message-ID: <random.qTAG.PROOF@sender.domain>
//   List-Id: <qTAG.sender.domain>
//   List-Unsubscribe: <mailto:sender?subject=Abmelden%20qTAG.PROOF>
//
// The tag is public: every recipient sees it. What makes a returned mark worth
// anything is the proof beside it, a MAC under a secret that only this installation
// knows, over the tag and the recipient's envelope key (mailing/addresskey.h). It
// names the one recipient the message went to: a stranger can quote a tag, but cannot
// make the proof for an address, so a forged bounce or "Abmelden" takes no one.
// Messages sent before the proof existed carry the tag alone.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The tag of the address file: 12 lowercase hex digits of SHA-256 over
// "quorvel-liste:" and the file's complete base name in lower case.
QByteArray ListTag(const QString& addressFile);
// True for a tag in ListTag's form; only such a tag goes into a header.
bool IsListTag(QByteArrayView tag);

// What a message of a mailing carries: its list's tag and the proof of its recipient.
struct MailingMark
{
    QByteArray tag{};
    QByteArray proof{}; // empty in a message sent before proofs existed

    bool operator==(const MailingMark&) const = default;
};

// The proof of the message of the list tagged listTag to the recipient whose envelope
// key this is: 24 lowercase hex digits (96 bits) of HMAC-SHA256 under the
// installation's secret.
QByteArray RecipientProof(QByteArrayView listTag, QByteArrayView recipientKey);
// Whether mark's proof is the one for the recipient with this key (in constant time).
bool ProofNames(const MailingMark& mark, QByteArrayView recipientKey);

// The Message-ID of a message of the list tagged mark.tag, from senderAddress; with
// the proof when the mark has one.
QByteArray MailingMessageId(const QString& senderAddress, const MailingMark& mark);
// The List-Id value of the list tagged listTag: "<qTAG.domain>", the domain as
// the Message-ID has it.
QByteArray ListIdValue(const QString& senderAddress, QByteArrayView listTag);
// "qTAG.PROOF": how the mark stands in the subject of the List-Unsubscribe link.
QByteArray MarkText(const MailingMark& mark);

// The mark that a Message-ID carries, as it may come back: with or without angle
// brackets, with blanks around it, in any case; nothing when it carries none.
std::optional<MailingMark> MarkOfMessageId(QByteArrayView messageId);
// The mark that a text names in MarkText's form (the subject of an "Abmelden" that a
// mail program sent by the List-Unsubscribe link), in any case.
std::optional<MailingMark> MarkInText(const QString& text);
// The tags alone, from a Message-ID or a List-Id value.
std::optional<QByteArray> ListTagOfMessageId(QByteArrayView messageId);
std::optional<QByteArray> ListTagOfListId(QByteArrayView listId);

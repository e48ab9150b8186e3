#pragma once
// The marks by which a mailing's messages are recognised when something comes back
// to the sender: a bounce quotes the message's Message-ID or its headers, a reply
// names the Message-ID in In-Reply-To and References. Both carry a tag of the
// address list, "q" and 12 hex digits: stable when the user moves the list, and
// telling nothing of its name.
//
//   Message-ID: <random.qTAG@sender.domain>
//   List-Id: <qTAG.sender.domain>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The tag of the address file: 12 lowercase hex digits of SHA-256 over
// "quorvel-liste:" and the file's complete base name in lower case.
QByteArray ListTag(const QString& addressFile);
// True for a tag in ListTag's form; only such a tag goes into a header.
bool IsListTag(QByteArrayView tag);

// The Message-ID of a message of the list tagged listTag, from senderAddress.
QByteArray MailingMessageId(const QString& senderAddress, QByteArrayView listTag);
// The List-Id value of the list tagged listTag: "<qTAG.domain>", the domain as
// the Message-ID has it.
QByteArray ListIdValue(const QString& senderAddress, QByteArrayView listTag);

// The tag that a Message-ID or a List-Id value carries, as it may come back:
// with or without angle brackets, with blanks around it, in any case; nothing when
// it carries none.
std::optional<QByteArray> ListTagOfMessageId(QByteArrayView messageId);
std::optional<QByteArray> ListTagOfListId(QByteArrayView listId);

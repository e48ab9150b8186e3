#pragma once
// The one form in which two spellings of an address count as the same mailbox, as a
// run, its record and the lists beside the address file compare them, and a set of
// such keys that a list of millions of addresses can be checked against quickly.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// An address as people write it, perhaps with a name: "Anna Muster <anna@example.org>",
// "\"Muster, Anna\" <anna@example.org>".
struct Mailbox
{
    QString name{};    // its quotes undone; empty when the text names no one
    QString address{}; // what stands between "<" and ">", or the whole text as it stands
};
// A text that ends in ">" (blanks around it aside) and holds a "<" before it is a name
// and the address between the last "<" and that ">"; any other is an address alone.
Mailbox SplitMailbox(const QString& text);

// The form in which two entries count as the same mailbox: what goes on the
// envelope (the entry's address without the blanks and tabs around it, its characters
// composed (NFC), the domain in its ASCII form), in lower case. An entry whose domain is
// no valid name keeps itself as its key, composed and in lower case. A record's address
// cell gives the same key, also when it holds the entry as written before the
// envelope form was the key, or a whole "Name <address>" line.
QString AddressKey(const QString& entry);
// The AddressKey, as UTF-8, of a line given as a file's bytes (UTF-8 or
// Windows-1252, as DecodeTextLine reads them); written into key, whose memory is
// used again, since this runs once for every line of a long list.
void AddressKeyOfLine(QByteArrayView line, QByteArray& key);

class AddressKeySet
{
public:
    // Room for this many keys of this many bytes in all, so that a long record is
    // not copied over and over while it is read; untouched room costs no memory.
    void Reserve(qsizetype keys, qsizetype keyBytes);
    void Insert(QByteArrayView key);
    // Orders the keys for Classify; call once all are in.
    void Seal();
    qsizetype size() const { return qsizetype(m_items.size()); }
    // Whether the set holds key; quick once sealed.
    bool Contains(QByteArrayView key) const;

private:
    friend class AddressList;
    struct Item
    {
        quint64 hash;
        qint64 offset; // into m_bytes, where the key's length and then the key stand
    };
    QByteArrayView KeyAt(qint64 offset) const;

    QByteArray m_bytes;
    std::vector<Item> m_items;
    bool m_sealed = true;
};

// The hash by which AddressKeySet orders its keys.
quint64 AddressKeyHash(QByteArrayView key);

#pragma once
// The address list of a run. It keeps the address file's bytes as they were read,
// with where each entry starts: an entry is decoded only when the run serves it,
// so a list takes little more memory than its file, and cutting a million lines
// apart is one pass over the bytes. Which entries are repeats is worked out once,
// before the run, off the window thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <stop_token>
#include <vector>

// The form in which two entries count as the same address: what goes on the
// envelope (the entry without the blanks and tabs around it), in lower case.
QString AddressKey(const QString& entry);

// Address keys as UTF-8 bytes, compact enough for the rows of a record of a
// million addresses, and exact: keys that merely share a hash never match.
class AddressKeySet
{
public:
    void Insert(QByteArrayView key);
    // Orders what was inserted; Contains and DistinctCount need it.
    void Seal();
    bool Contains(QByteArrayView key) const;
    qsizetype DistinctCount() const { return m_distinct; }

private:
    struct Item
    {
        quint64 hash;
        qint64 offset; // into m_bytes, where the key's length and then the key stand
    };
    QByteArrayView KeyAt(qint64 offset) const;

    QByteArray m_bytes;
    std::vector<Item> m_items;
    qsizetype m_distinct = 0;
};

// What a run does with an entry.
enum class EntryKind : quint8 {
    Address,   // served
    NoAddress, // empty, or without "@": skipped
    Repeat,    // the address of an earlier entry: skipped
};

class AddressList
{
public:
    // The entries of an address file's bytes: a byte-order mark at the start and one
    // closing line break (CR LF or LF) dropped, every Ctrl+Z removed, cut at CR LF,
    // CR or a lone LF. Nothing left gives no entry at all, not one empty entry.
    static AddressList FromBytes(QByteArray bytes);

    qsizetype size() const { return qsizetype(m_starts.size()); }
    bool isEmpty() const { return m_starts.empty(); }
    // The entry as the file holds it, not trimmed; each line decoded on its own.
    QString Entry(qsizetype index) const;
    // AddressKey of the entry as UTF-8.
    QByteArray Key(qsizetype index) const;

    // Works out Kind for every entry and, given the keys that a record has settled,
    // which entries are among them. Takes a while for a long list: run it off the
    // window thread. Returns false, leaving the list unclassified, when stopped.
    bool Classify(const AddressKeySet* settled = nullptr, std::stop_token stop = {});
    EntryKind Kind(qsizetype index) const;
    bool Settled(qsizetype index) const;
    // The entries to serve whose address is not settled.
    qsizetype OpenCount() const { return m_open; }

private:
    QByteArrayView RawEntry(qsizetype index) const; // may still hold Ctrl+Z

    QByteArray m_bytes;
    std::vector<qint64> m_starts;
    qint64 m_end = 0;
    std::vector<quint8> m_marks;
    qsizetype m_open = 0;
};

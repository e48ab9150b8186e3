#pragma once
// The address list of a run. It keeps the address file's bytes as they were read,
// with where each entry starts: an entry is decoded only when the run serves it,
// so a list takes little more memory than its file, and cutting a million lines
// apart is one pass over the bytes. Which entries are repeats is worked out once,
// before the run, off the window thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

// The form in which two entries count as the same mailbox: what goes on the
// envelope (the entry without the blanks and tabs around it, its characters composed
// (NFC), the domain in its ASCII form), in lower case. An entry whose domain is no
// valid name keeps itself as its key, composed and in lower case. A record's address
// cell gives the same key, also when it holds the entry as written before the
// envelope form was the key.
QString AddressKey(const QString& entry);
// The AddressKey, as UTF-8, of a line given as a file's bytes (UTF-8 or
// Windows-1252, as DecodeTextLine reads them); written into key, whose memory is
// used again, since this runs once for every line of a long list.
void AddressKeyOfLine(QByteArrayView line, QByteArray& key);

// Address keys (UTF-8 bytes) as the record of an earlier run holds them: half a
// million of them take little more than their bytes, and Classify matches them
// against a list in one pass over both, in the order of their hashes, exactly:
// keys that merely share a hash do not match.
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

// The keys that a record of an earlier run has dealt with, so that going on with it
// neither sends nor records them again: addresses that were sent or whose fate is
// unknown, entries that were no address, and repeats that were recorded as such.
struct SettledKeys
{
    AddressKeySet addresses{};
    AddressKeySet repeats{};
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

    // Works out Kind for every entry and, given the (sealed) keys that a record has
    // settled, which entries it has settled. Takes a while for a long list: run it off the
    // window thread. Returns false, leaving the list unclassified, when stopped.
    bool Classify(const SettledKeys* settled = nullptr, std::stop_token stop = {});
    // The same, but the settled keys are asked for only once the list's own repeats
    // are known, so that a record can be read meanwhile on another thread.
    bool Classify(const std::function<const SettledKeys*()>& settledKeys, std::stop_token stop = {});
    EntryKind Kind(qsizetype index) const;
    bool Settled(qsizetype index) const;
    // The entries to serve whose address is not settled.
    qsizetype OpenCount() const { return m_open; }
    // The entries to serve, settled or not.
    qsizetype AddressCount() const { return m_addresses; }

private:
    QByteArrayView RawEntry(qsizetype index) const; // may still hold Ctrl+Z
    void KeyInto(qsizetype index, QByteArray& key) const;
    // Marks, with mark, the entries of which of a run of the same hash bits in order
    // (hash bits above indexMask, position below, ascending) set holds the key.
    void MarkMembers(const AddressKeySet& set, const std::vector<quint64>& order, quint64 indexMask,
                     std::vector<quint8>& marks, quint8 mark) const;

    QByteArray m_bytes;
    std::vector<qint64> m_starts;
    qint64 m_end = 0;
    std::vector<quint8> m_marks;
    qsizetype m_open = 0;
    qsizetype m_addresses = 0;
};

#pragma once
// The address list of a run. It keeps the address file's bytes as they were read,
// with where each entry starts: an entry is decoded only when the run serves it,
// so a list takes little more memory than its file, and cutting a million lines
// apart is one pass over the bytes. Which entries are repeats is worked out once,
// before the run, off the window thread.
//
// An address file comes in the forms people keep, told apart by its content alone:
//
//   anna@example.org                     one address per line
//   Anna Muster <anna@example.org>       or with a name, also "Muster, Anna" in quotes
//
//   Anrede;Vorname;Nachname;E-Mail       a CSV whose header row names an e-mail column
//   Frau;Anna;Muster;anna@example.org    (";", "," or tab, quotes as RFC 4180 has them)
//
// Each line, and each cell of a CSV, is UTF-8 or Windows-1252, decided on its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>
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
    Address,      // served
    NoAddress,    // empty, or without "@": skipped
    Repeat,       // the address of an earlier entry: skipped
    Unsubscribed, // a mailbox that asked for no more mail: skipped, repeats too
};

// One entry as the run serves it.
struct ListEntry
{
    // As the file holds it: a plain line, not trimmed; what stands between "<" and ">";
    // a CSV row's e-mail cell.
    QString address{};
    // For the To: header: the name of "Name <address>", a row's "Name" cell, or its
    // "Vorname" and "Nachname" joined by a blank; empty when the entry names no one.
    QString displayName{};
    // What a placeholder can name: the list's columns as FieldKey gives them, and this
    // entry's text for each, without the blanks around it (empty where a row is short).
    QStringList fieldKeys{};
    QStringList fieldTexts{};

    // The text of the field that placeholder names; none when the list has no such column.
    std::optional<QString> Field(const QString& placeholder) const;
};

class AddressList
{
public:
    // The entries of an address file's bytes: a byte-order mark at the start and one
    // closing line break (CR LF or LF) dropped, every Ctrl+Z removed. Lines are cut at
    // CR LF, CR or a lone LF; a CSV's rows after its header row at LF or CR LF outside
    // quotes. Nothing left gives no entry at all, not one empty entry.
    static AddressList FromBytes(QByteArray bytes);
    // The columns a placeholder can name in a file of these bytes, as Columns() would
    // give them, without cutting the file into entries.
    static QStringList ColumnsOf(QByteArrayView bytes);
    // What adds address as one more entry to the end of a file of these bytes, in the
    // file's form: a line, or a CSV row with the address in its e-mail column. In UTF-8,
    // with the file's line break (CR LF unless it has LF alone), and after one where
    // the file does not end in one.
    static QByteArray AppendedEntry(QByteArrayView fileBytes, const QString& address);

    // A CSV's header cells as written; "Name" for lines when one of them has a name.
    const QStringList& Columns() const { return m_layout.columns; }
    qsizetype size() const { return qsizetype(m_starts.size()); }
    bool isEmpty() const { return m_starts.empty(); }
    // The entry's address as the file holds it (ListEntry::address).
    QString Address(qsizetype index) const;
    ListEntry Entry(qsizetype index) const;
    // AddressKey of the entry's address as UTF-8.
    QByteArray Key(qsizetype index) const;

    // The mailboxes that asked for no more mail: Classify marks their entries
    // Unsubscribed. Set before Classify.
    void SetUnsubscribed(AddressKeySet keys) { m_unsubscribed = std::move(keys); }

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
    // Where the entries are: in lines, or in the rows of a CSV after its header.
    struct Layout
    {
        char separator = 0; // of a CSV's cells; 0 for lines
        qsizetype addressColumn = -1;
        qsizetype nameColumn = -1;
        qsizetype firstNameColumn = -1;
        qsizetype lastNameColumn = -1;
        QStringList columns{};
        QStringList columnKeys{};
        // Where the first entry begins, counted from the start of the content; -1 when
        // a CSV's header row runs to the end and leaves no row at all.
        qint64 bodyStart = 0;
    };
    static Layout LayoutOf(QByteArrayView content);
    static std::optional<Layout> CsvLayoutOf(QByteArrayView content);
    void CutLines(const char* data, qint64 begin, qint64 end);
    void CutRows(const char* data, qint64 begin, qint64 end);

    QByteArrayView RawEntry(qsizetype index) const; // may still hold Ctrl+Z
    // The entry without Ctrl+Z: a view into the list, or into scratch.
    QByteArrayView CleanEntry(qsizetype index, QByteArray& scratch) const;
    // The bytes of the entry's address text: the line, or the CSV row's e-mail cell.
    QByteArrayView AddressBytes(QByteArrayView entry, QByteArray& scratch) const;
    void KeyInto(qsizetype index, QByteArray& key) const;
    // Marks the addresses whose key an entry before them has as repeats; order as below.
    void MarkRepeats(const std::vector<quint64>& order, quint64 indexMask, std::vector<quint8>& marks) const;
    // Marks, with mark, the entries of which of a run of the same hash bits in order
    // (hash bits above indexMask, position below, ascending) set holds the key.
    void MarkMembers(const AddressKeySet& set, const std::vector<quint64>& order, quint64 indexMask,
                     std::vector<quint8>& marks, quint8 mark) const;

    QByteArray m_bytes;
    Layout m_layout{};
    std::vector<qint64> m_starts;
    qint64 m_end = 0;
    AddressKeySet m_unsubscribed;
    std::vector<quint8> m_marks;
    qsizetype m_open = 0;
    qsizetype m_addresses = 0;
};

// The keys of the entries that hold an address, in a file of any of the list's forms
// (an unsubscribe list's, for one); sealed.
AddressKeySet AddressKeysOf(QByteArray fileBytes);

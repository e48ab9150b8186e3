#pragma once
// The address list of a run. It keeps the address file's bytes as they were read,
// with where each entry starts: an entry is decoded only when the run serves it,
// so a list takes little more memory than its file, and cutting a million lines
// apart is one pass over the bytes. Which entries are repeats is worked out once,
// before the run, off the window thread.
//
// An address file comes in the forms people keep (mailing/listform.h). Each line, and
// each cell of a CSV, is UTF-8 or Windows-1252, decided on its own.

#include "lists/addresskey.h"
#include "lists/listform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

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
    Address,       // served
    NoAddress,     // empty, or without "@": skipped
    Repeat,        // the address of an earlier entry: skipped
    Unsubscribed,  // a mailbox that asked for no more mail: skipped, repeats too
    Undeliverable, // a mailbox whose mail came back as undeliverable: skipped, repeats too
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
    // The same for several addresses at once, the file's form read once.
    static QByteArray AppendedEntries(QByteArrayView fileBytes, const QStringList& addresses);

    // A CSV's header cells as written; "Name" for lines when one of them has a name.
    const QStringList& Columns() const { return m_layout.columns; }
    qsizetype size() const { return qsizetype(m_starts.size()); }
    bool isEmpty() const { return m_starts.empty(); }
    // The entry's address as the file holds it (ListEntry::address).
    QString Address(qsizetype index) const;
    ListEntry Entry(qsizetype index) const;
    // AddressKey of the entry's address as UTF-8.
    QByteArray Key(qsizetype index) const;
    // The keys of the entries that hold an address; sealed.
    AddressKeySet AddressKeys() const;

    // The mailboxes that asked for no more mail: Classify marks their entries
    // Unsubscribed. Set before Classify.
    void SetUnsubscribed(AddressKeySet keys) { m_unsubscribed = std::move(keys); }
    // The mailboxes whose mail came back as undeliverable: Classify marks their entries
    // Undeliverable (unless they unsubscribed too). Set before Classify.
    void SetUndeliverable(AddressKeySet keys) { m_undeliverable = std::move(keys); }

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
    ListLayout m_layout{};
    std::vector<qint64> m_starts;
    qint64 m_end = 0;
    AddressKeySet m_unsubscribed;
    AddressKeySet m_undeliverable;
    std::vector<quint8> m_marks;
    qsizetype m_open = 0;
    qsizetype m_addresses = 0;
};

// The keys of the entries that hold an address, in a file of any of the list's forms
// (an unsubscribe list's, for one); sealed.
AddressKeySet AddressKeysOf(QByteArray fileBytes);

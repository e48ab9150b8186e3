#pragma once
// The delivery record of a real mailing: one row per entry of the address list as
// the run reaches it, in a CSV file that spreadsheets open by double-click (UTF-8
// with byte-order mark, ";" between cells, CR LF, quotes as RFC 4180 has them):
//
//   Zeit;Adresse;Ergebnis;Antwort des Servers
//   2026-12-13 14:02:07;anna@example.org;gesendet;250 2.0.0 OK: queued
//
// It lies next to the address file as "<name>-versand-YYYY-MM-DD-HHMM.csv", or in
// RecordFallbackFolder when that folder cannot be written. Beside it a small state
// file "<same name>.stand" (JSON) holds what a resume needs: the address file, the
// newsletter's fingerprint, the size of the list and whether the run got to the end.
//
// Every write is on disk before it returns. Before a message is submitted its row
// is begun (time and address, no outcome) and the outcome completes it afterwards,
// so that a row without outcome at the end of the file is a submission whose fate
// is unknown; a row cut short anywhere else is a write that never finished.
//
// A user may open the record in a spreadsheet and save it: it is read back as well
// without the byte-order mark, with "," or tab between cells, with LF alone, with
// empty cells padding its rows, and in Windows-1252. A begun row that a spreadsheet
// closed with an empty outcome is still a submission of unknown fate.

#include "lists/addresslist.h"
#include "lists/fallbackfolder.h"
#include "lists/recordrows.h"
#include "mailing/mailcomponent.h"
#include "mailing/recordstate.h"
#include "mailing/recordsummary.h"
#include "mailing/sendlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

// One row as a new record holds it, in the program's own form (RowBytes).
QByteArray RecordRowBytes(const QStringList& cells);

// The newsletter as a resume recognises it: sender name and address, subject, text,
// and the attachment's file name and content when it exists. Reads the attachment.
QByteArray NewsletterFingerprint(const MessageInputs& message, std::stop_token stop = {});

// A record as found on disk.
struct FoundRecord
{
    QString path{}; // of the CSV file
    // What its state file says; none when that file is missing or cannot be read.
    // The record's rows still tell what was sent.
    std::optional<RecordState> state{};
};

// The newest record of a run over addressFile, next to it or in the fallback folder,
// also one whose state file is missing or damaged. Newest is the latest start that
// the record's name tells ("…-YYYY-MM-DD-HHMM", then "-2", "-3" for more in that
// minute), then that its state tells. A record in the fallback folder belongs to
// addressFile only by the path in its state: one without a state is found only next
// to the address file, by its name.
std::optional<FoundRecord> FindNewestRecord(const QString& addressFile);

class DeliveryRecord
{
public:
    // A new record for a run: next to the address file, else in the fallback folder;
    // none when neither can be written.
    static std::unique_ptr<DeliveryRecord> Create(const RecordState& state);
    // Goes on with an earlier record: what a write left unfinished is cut off, and a
    // begun submission is completed as of unknown fate; the rows added keep the
    // record's form, and its state file is written anew from found.state, which a
    // caller fills in for a record whose state was lost. None when it cannot be
    // written, and for a record without a state or that was not understood, which
    // is left as it is.
    static std::unique_ptr<DeliveryRecord> Continue(const FoundRecord& found, const RecordSummary& summary,
                                                    qint64 listSize);

    QString Path() const { return m_file.fileName(); }
    // Whether it lies next to the address file rather than in the fallback folder.
    bool NextToAddressFile() const;

    // Each returns false when the row could not be put on disk.
    bool BeginSubmission(const QString& address);
    bool CompleteSubmission(const DeliveryVerdict& verdict);
    bool AddRow(const QString& address, DeliveryOutcome outcome, const QString& reply = QString());
    bool MarkFinished();
    // The run stops because the record could not take a row; kept in the state as
    // far as the disk still takes it.
    bool MarkHalted(const RecordState::Halt& halt);

private:
    DeliveryRecord(const QString& path, const RecordState& state);
    bool Append(const QByteArray& bytes);
    bool SaveState() const;

    QFile m_file;
    RecordState m_state;
    RecordForm m_form{};
};

#pragma once
// The small state file beside a delivery record ("<record>.stand", JSON): what going
// on with an interrupted run needs that the record's rows do not tell.
//
//   {"addressFile": "/home/anna/kunden.csv", "newsletter": "…", "listSize": 1200,
//    "started": "2026-12-13T14:02:07.000", "finished": false,
//    "halt": {"reason": "…", "outcome": "gesendet", "reply": "250 2.0.0 OK"}}

#include "mailing/sendlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct RecordState
{
    QString addressFile{}; // absolute path
    QByteArray newsletter{};
    qint64 listSize = 0;
    QDateTime started{};
    bool finished = false;
    // Why the run stopped without its end because the record could not be written,
    // and what became of the submission whose row it could not complete; so that
    // going on completes that row with what really happened.
    struct Halt
    {
        QString reason{};
        std::optional<DeliveryVerdict> pending{};
    };
    std::optional<Halt> halt{};
};

// The state in the file at path; none when it is missing, too long, or not a state
// with an address file, a newsletter, a list size and a start.
std::optional<RecordState> ReadRecordState(const QString& path);
// Replaces the file at path with state, whole or not at all, on disk before it returns.
bool WriteRecordState(const QString& path, const RecordState& state);

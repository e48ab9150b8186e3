#pragma once
// What the fuzz targets share: reading texts and fields out of an input, a scratch
// file for the readers that take a path, and failing loudly when a property breaks.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

QByteArrayView FuzzBytes(const uint8_t* data, size_t size);

// UTF-8, so that the seeds read as text. Bytes that start with the UTF-16LE byte-order
// mark FF FE are UTF-16 code units after it instead, so that every text, lone
// surrogates included, can be reached.
QString FuzzText(QByteArrayView bytes);

// The input cut into at most maxFields fields. Its first byte is the separator, so
// that each seed picks one its fields do not hold; the last field keeps the rest.
QList<QByteArrayView> FuzzFields(QByteArrayView bytes, qsizetype maxFields);

// A file of a private folder that lives as long as the process, holding bytes.
QString FuzzFile(QByteArrayView bytes);

// The text in double quotes, every character outside printable ASCII as \uXXXX, for reports.
QString Shown(const QString& text);
QString ShownBytes(QByteArrayView bytes);

// Prints what broke and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* condition, const QString& detail);

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            FuzzFailure(__FILE__, __LINE__, #condition, detail);                                             \
    } while (false)

#pragma once
// The checks before every run, test or real: that each placeholder of subject and
// text names a column of the address file, the question before a real mailing, that
// its address file is there, and the question asked when the attachment field names
// no file.

#include "lists/addresslist.h"
#include "text/placeholders.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class SerialWorker;

// The address file as one start reads it, once: the check of the placeholders, the
// mailbox check's keys and the run all take it from here.
struct ReadAddressFile
{
    bool readable = false;
    AddressList list{}; // empty when the file could not be read
};
// Reads and cuts the file; long for a long list, so off the window's thread.
std::shared_ptr<ReadAddressFile> ReadAddressFileAt(const QString& addressFile);

// "Soll das Mailing jetzt wirklich starten?"; true for Ja.
bool ConfirmStart();
// True when the address file is there; else a box says it is not.
bool AddressFileThere(const QString& addressFile);
// True when the run may start; asks when the attachment field names no file.
bool PreflightCheck(const QString& attachmentText);

// The placeholders of subject and text together.
PlaceholderScan PlaceholdersOf(const QString& subject, const QString& text);
inline bool NeedsAddressFile(const PlaceholderScan& scan)
{
    return !scan.names.isEmpty() || !scan.unclosed.isEmpty();
}

// Calls done with true when every placeholder of scan names a column of the address
// file and every "{" is closed; otherwise a box names the ones that do not, and done
// gets false: the run must not start. Reads the address file only when scan needs it,
// then through worker, and hands what it read to done (null when it read nothing),
// on context's thread.
using PlaceholdersChecked = std::function<void(bool passed, std::shared_ptr<ReadAddressFile> read)>;
void PlaceholderCheck(const PlaceholderScan& scan, const QString& addressFile, SerialWorker& worker,
                      QObject* context, PlaceholdersChecked done);

// Big address files on the real window: the time from the answer "Ja" to the first
// message, the peak memory of the process, and the longest time the window's event
// loop went without turning while the list was read.
//
//   1 million lines:                          targets <= 0.2 s and <= 100 MB peak
//   1 million CSV rows of five columns, as Excel saves them (";", Windows-1252), with
//   placeholders in the text, which have the list read before the confirmation and
//   once:                                     targets <= 0.25 s and <= 130 MB peak
//   1 million lines, 500,000-row record to resume from: < 0.5 s from the
//                                             confirmation's "Ja", question included
//   1.1 million lines, 1,000,000-row record that a spreadsheet saved ("," between
//   cells, LF, no byte-order mark): the question within the 0.4 s that the record
//                                             the program wrote needs
//   8 million lines (about 200 MB):           targets <= 400 MB peak, no stall > 50 ms
//
// Each case runs in a process of its own, so that its peak memory is its own. No
// SMTP: a recording component stands in for the mail component, and the process
// ends at the first message. The sender's mailbox is checked before each mailing
// (with a login, at a port where nothing listens), as a user's would be.

#include "app/form1.h"
#include "desktop/platform.h"
#include "mailing/deliveryrecord.h"
#include "mainwindowparts.h"
#include "recordingmail.h"
#include "settings/settingsstore.h"
#include "stallmeter.h"
#include "text/files.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const QString kConfirm = QStringLiteral("Soll das Mailing jetzt wirklich starten?");

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

MessageInputs Inputs()
{
    MessageInputs in;
    in.account.senderName = QStringLiteral("Absender");
    in.account.senderAddress = QStringLiteral("absender@example.org");
    in.subject = QStringLiteral("Betreff");
    in.text = QStringLiteral("Text");
    in.account.server = QStringLiteral("127.0.0.1");
    // The mailbox check before the mailing is configured, and cannot log in: nothing
    // listens at the mailbox's port.
    in.account.login = QStringLiteral("versand");
    in.account.password = QStringLiteral("geheim");
    return in;
}

QByteArray Address(qint64 i)
{
    // Every tenth address repeats an earlier one in other letters.
    if (i % 10 == 9)
        return "Empfaenger" + QByteArray::number(i - 5) + "@Example.ORG";
    return "empfaenger" + QByteArray::number(i) + "@example.org";
}

bool WriteCsvList(const QString& path, qint64 rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk = "Anrede;Vorname;Nachname;E-Mail;Ort\r\n";
    for (qint64 i = 0; i < rows; ++i) {
        chunk += (i % 2 ? "Herr;J\xFCrgen;M\xFCller-"
                        : "Frau;J\xF6rdis;Sch\xE4"
                          "fer-") +
                 QByteArray::number(i) + ';' + Address(i) + ";K\xF6ln\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return true;
}

bool WriteList(const QString& path, qint64 lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (qint64 i = 0; i < lines; ++i) {
        chunk += Address(i) + "\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return true;
}

// A record of an unfinished run of the same newsletter that reached rows entries of
// a list of listSize: as the program writes it, or as a spreadsheet saves it.
struct RecordFile
{
    qint64 rows = 0;
    qint64 listSize = 0;
    bool savedBySpreadsheet = false;
};

// Written a megabyte at a time, so that the processes of the cases, started from this
// one, do not begin with its memory.
bool WriteRecordRows(const QString& path, const RecordFile& record)
{
    QFile csv(path);
    if (!csv.open(QIODevice::WriteOnly))
        return false;
    const RecordForm form =
        record.savedBySpreadsheet ? RecordForm{.separator = ',', .crLf = false} : RecordForm{};
    QByteArray chunk = record.savedBySpreadsheet ? QByteArray() : QByteArray("\xEF\xBB\xBF");
    chunk += RowBytes(RecordHeader(), form);
    for (qint64 i = 0; i < record.rows; ++i) {
        const QString address = QString::fromLatin1(Address(i));
        // A spreadsheet pads a repeat's row with the empty cell of its reply.
        chunk += i % 10 == 9 ? RowBytes({"2026-12-13 14:02:07", address, "übersprungen: doppelt", ""}, form)
                             : RowBytes({"2026-12-13 14:02:07", address, "gesendet", "250 2.0.0 OK"}, form);
        if (chunk.size() > (1 << 20)) {
            csv.write(chunk);
            chunk.clear();
        }
    }
    return csv.write(chunk) == chunk.size();
}

bool WriteRecord(const QString& folder, const QString& addressFile, const RecordFile& record)
{
    const QString base = QDir(folder).filePath(QStringLiteral("adressen-versand-2026-12-13-1402"));
    if (!WriteRecordRows(base + QStringLiteral(".csv"), record))
        return false;
    QJsonObject state;
    state.insert("addressFile", QFileInfo(addressFile).absoluteFilePath());
    state.insert("newsletter", QString::fromLatin1(NewsletterFingerprint(Inputs())));
    state.insert("listSize", double(record.listSize));
    state.insert("started", QStringLiteral("2026-12-13T14:02:00.000"));
    state.insert("finished", false);
    QFile stateFile(base + QStringLiteral(".stand"));
    return stateFile.open(QIODevice::WriteOnly) && stateFile.write(QJsonDocument(state).toJson()) > 0;
}

// The record's reading on its own, in this process: the best of three.
void TimeReading(const QString& label, const QString& path, const RecordFile& record)
{
    WriteRecordRows(path, record);
    const QByteArray bytes = ReadWholeFile(path);
    double best = 1e9;
    qint64 reached = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        reached = SummariseRecord(bytes).reached;
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("%s\n  reading it alone: %.3f s (%lld rows reached, %.0f MB)\n", qPrintable(label), best,
                static_cast<long long>(reached), double(bytes.size()) / (1024 * 1024));
}

// One case: the real window, "&Mailing starten", "Ja" to every question; ends the
// process at the first message. The message text may hold placeholders.
int RunCase(const QString& addressFile, const QString& label, const QString& messageText)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_addresslist";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // the window placement stays out of the user's store
    const QString folder = QFileInfo(addressFile).absolutePath();
    const RecordFallbackFolderOverride fallback(folder + "/Quorvel-Versand");
    const SettingsFolderOverride settings(folder);
    const double baseMb = PeakRssMb();

    QElapsedTimer clock;
    qint64 confirmedNs = -1;
    qint64 askedNs = -1;
    qint64 resumedNs = -1;
    DesktopHooks hooks;
    hooks.msgBox = [&](const QString& text, int, const QString&) {
        if (text == kConfirm) {
            confirmedNs = clock.nsecsElapsed();
            return MsgBoxResult::Yes;
        }
        if (text.startsWith(QStringLiteral("Ein früherer Versand"))) {
            askedNs = clock.nsecsElapsed();
            std::printf(
                "  question: %s\n",
                qPrintable(text.section(u'\r', 0, 2).replace(QStringLiteral("\r\r"), QStringLiteral(" "))));
            resumedNs = clock.nsecsElapsed();
            return MsgBoxResult::Yes;
        }
        std::printf("  unexpected box: %s\n", qPrintable(text));
        return MsgBoxResult::Ok;
    };
    const DesktopHooksOverride answers(hooks);

    RecordingMail mail;
    mail.recordCalls = false;
    StallMeter* stall = nullptr;
    mail.duringSend = [&](const QString& recipient) {
        const qint64 now = clock.nsecsElapsed();
        std::printf("%s\n", qPrintable(label));
        std::printf("  first message to %s\n", qPrintable(recipient));
        std::printf("  from the click to the confirmation (placeholders checked): %.3f s\n",
                    double(confirmedNs) / 1e9);
        if (askedNs >= 0) {
            std::printf("  from the confirmation's Ja to the resume question: %.3f s\n",
                        double(askedNs - confirmedNs) / 1e9);
            std::printf("  from the resume question's Ja to the first message: %.3f s\n",
                        double(now - resumedNs) / 1e9);
        }
        std::printf("  from the confirmation's Ja to the first message: %.3f s\n",
                    double(now - confirmedNs) / 1e9);
        std::printf("  peak memory: %.0f MB (the program alone before the click: %.0f MB)\n", PeakRssMb(),
                    baseMb);
        std::printf("  longest event-loop stall: %.1f ms\n", stall ? stall->LongestMs() : -1.0);
        std::fflush(stdout);
        std::_Exit(0);
    };

    Form1 form;
    form.Load();
    DurchsatzList(form)->setCurrentIndex(0);
    const MessageInputs in = Inputs();
    SetNlPropText(form, NlProp::SenderName, in.account.senderName);
    SetNlPropText(form, NlProp::SenderAddress, in.account.senderAddress);
    SetNlPropText(form, NlProp::Subject, in.subject);
    SetNlPropText(form, NlProp::MessageText, messageText.isEmpty() ? in.text : messageText);
    SetNlPropText(form, NlProp::AddressFile, addressFile);
    SetNlPropText(form, NlProp::Attachment, in.attachmentPath);
    SrvPropTB(form, SrvProp::Server)->setText(in.account.server);
    SrvPropTB(form, SrvProp::Login)->setText(in.account.login);
    SrvPropTB(form, SrvProp::Password)->setText(in.account.password);
    QTimer::singleShot(0, [&] {
        stall = new StallMeter;
        clock.start();
        Command1(form, Command1Button::StartMailing)->click();
    });
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    app.exec();
    std::printf("%s: no message was sent\n", qPrintable(label));
    return 1;
}

int RunChild(const QString& self, const QStringList& args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(self, args);
    child.waitForFinished(-1);
    return child.exitCode();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 4 && QByteArray(argv[1]) == "--case")
        return RunCase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                       argc >= 5 ? QString::fromUtf8(argv[4]) : QString());

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    int failures = 0;

    const QString million = QDir(dir.filePath("million")).filePath("adressen.txt");
    QDir().mkpath(QFileInfo(million).path());
    WriteList(million, 1'000'000);
    failures += RunChild(self, {"--case", million, "1,000,000 lines (28 MB)"}) != 0;

    const QString csv = QDir(dir.filePath("csv")).filePath("kunden.csv");
    QDir().mkpath(QFileInfo(csv).path());
    WriteCsvList(csv, 1'000'000);
    const QString csvLabel = QStringLiteral("1,000,000 CSV rows, five columns, Windows-1252 (%1 MB)")
                                 .arg(QFileInfo(csv).size() >> 20);
    failures +=
        RunChild(self, {"--case", csv, csvLabel, "Hallo {Anrede} {Vorname} {Nachname},\r\nText"}) != 0;

    const QString resume = QDir(dir.filePath("resume")).filePath("adressen.txt");
    QDir().mkpath(QFileInfo(resume).path());
    WriteList(resume, 1'000'000);
    WriteRecord(QFileInfo(resume).path(), resume, {.rows = 500'000, .listSize = 1'000'000});
    failures +=
        RunChild(self, {"--case", resume, "1,000,000 lines with a 500,000-row record to resume from"}) != 0;

    const QString saved = QDir(dir.filePath("saved")).filePath("adressen.txt");
    QDir().mkpath(QFileInfo(saved).path());
    WriteList(saved, 1'100'000);
    const RecordFile savedRecord{.rows = 1'000'000, .listSize = 1'100'000, .savedBySpreadsheet = true};
    WriteRecord(QFileInfo(saved).path(), saved, savedRecord);
    failures += RunChild(self, {"--case", saved,
                                "1,100,000 lines with a 1,000,000-row record saved by a spreadsheet "
                                "(\",\", LF, no byte-order mark)"}) != 0;

    const QString eight = QDir(dir.filePath("eight")).filePath("adressen.txt");
    QDir().mkpath(QFileInfo(eight).path());
    WriteList(eight, 8'100'000);
    const QString eightLabel =
        QStringLiteral("8,100,000 lines (%1 MB)").arg(QFileInfo(eight).size() / (1024 * 1024));
    failures += RunChild(self, {"--case", eight, eightLabel}) != 0;

    TimeReading("1,000,000-row record as the program writes it", dir.filePath("written.csv"),
                {.rows = 1'000'000});
    TimeReading("1,000,000-row record saved by a spreadsheet", dir.filePath("saved.csv"), savedRecord);
    return failures;
}

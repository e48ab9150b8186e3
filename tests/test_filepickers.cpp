// The two "&Öffnen ..." pickers.

#include "settings/filepickers.h"
#include "testmain.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

namespace {

// A window with the two file fields and a third field that holds the focus first.
struct PickerWindow
{
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    QLineEdit* addressFile = new QLineEdit(&window);
    QLineEdit* attachment = new QLineEdit(&window);

    PickerWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(addressFile);
        layout->addWidget(attachment);
        window.show();
        window.activateWindow();
        other->setFocus();
    }
};

// Replaces the dialog while it lives, recording what it was asked.
struct DialogStub
{
    QList<OpenFileRequest> requests;
    QString answer;
    bool fail = false;
    OpenFileDialogOverride seam{[this](const OpenFileRequest& request) {
        requests.append(request);
        if (fail)
            throw std::runtime_error("dialog failed");
        return answer;
    }};
};

} // namespace

class TestFilePickers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pickerRequests_data();
    void pickerRequests();
    void chosenPathReplacesFieldAndTakesFocus();
    void cancelAndFailureChangeNothing_data();
    void cancelAndFailureChangeNothing();
    void systemDialogListsEveryFile();
};

void TestFilePickers::initTestCase()
{
    // Qt's file dialog remembers its state in the user's configuration.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFilePickers::pickerRequests_data()
{
    QTest::addColumn<bool>("addressPicker");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("selected");
    const QStringList both{"Alle Dateien (*.*)", "Textdateien (*.txt)"};
    const QStringList all{"Alle Dateien (*.*)"};
    // clang-format off
    QTest::newRow("address file, empty field") << true << "" << both << 1;
    QTest::newRow("address file, path kept unchanged") << true << " /tmp/Liste Ä.txt " << both << 1;
    QTest::newRow("attachment, empty field") << false << "" << all << 0;
    QTest::newRow("attachment, path") << false << "/home/u/anhang.pdf" << all << 0;
    // clang-format on
}

void TestFilePickers::pickerRequests()
{
    QFETCH(bool, addressPicker);
    QFETCH(QString, fieldText);
    QFETCH(QStringList, filters);
    QFETCH(int, selected);
    PickerWindow w;
    DialogStub dialog;
    QLineEdit* field = addressPicker ? w.addressFile : w.attachment;
    field->setText(fieldText);
    addressPicker ? PickAddressFile(*field) : PickAttachmentFile(*field);
    QCOMPARE(dialog.requests.size(), 1);
    QCOMPARE(dialog.requests[0].initialFileName, fieldText);
    QCOMPARE(dialog.requests[0].filters, filters);
    QCOMPARE(dialog.requests[0].selectedFilter, selected);
}

void TestFilePickers::chosenPathReplacesFieldAndTakesFocus()
{
    PickerWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    DialogStub dialog;
    w.addressFile->setText("/old/list.txt");
    w.attachment->setText("/old/file.pdf");

    dialog.answer = "/new/Adressen.txt";
    PickAddressFile(*w.addressFile);
    QCOMPARE(w.addressFile->text(), QStringLiteral("/new/Adressen.txt"));
    QCOMPARE(w.attachment->text(), QStringLiteral("/old/file.pdf"));
    QTRY_VERIFY(w.addressFile->hasFocus());

    dialog.answer = "/new/Anhang.pdf";
    PickAttachmentFile(*w.attachment);
    QCOMPARE(w.attachment->text(), QStringLiteral("/new/Anhang.pdf"));
    QCOMPARE(w.addressFile->text(), QStringLiteral("/new/Adressen.txt"));
    QTRY_VERIFY(w.attachment->hasFocus());
}

void TestFilePickers::cancelAndFailureChangeNothing_data()
{
    QTest::addColumn<bool>("fail");
    // clang-format off
    QTest::newRow("cancel") << false;
    QTest::newRow("dialog fails") << true;
    // clang-format on
}

void TestFilePickers::cancelAndFailureChangeNothing()
{
    QFETCH(bool, fail);
    PickerWindow w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QTRY_VERIFY(w.other->hasFocus());
    DialogStub dialog;
    dialog.fail = fail;
    w.addressFile->setText("/old/list.txt");
    w.attachment->setText("");
    PickAddressFile(*w.addressFile);
    PickAttachmentFile(*w.attachment);
    QCOMPARE(dialog.requests.size(), 2);
    QCOMPARE(w.addressFile->text(), QStringLiteral("/old/list.txt"));
    QCOMPARE(w.attachment->text(), QString());
    QVERIFY(w.other->hasFocus());
}

// The real dialog: the descriptions read as the program's own, the text files are
// preselected, and the all-files choice also lists a file without a dot in its name.
void TestFilePickers::systemDialogListsEveryFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"adressen.txt", "ohnepunkt", "daten.csv"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    PickerWindow w;
    w.addressFile->setText(dir.filePath("adressen.txt"));

    QStringList comboItems;
    QString preselected;
    QStringList listedWithTextFilter;
    QStringList listedWithAllFilter;
    bool sawDialog = false;
    auto listed = [](QFileDialog* dialog) {
        QStringList names;
        auto* view = dialog->findChild<QListView*>("listView");
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!view || !model)
            return names;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names.append(view->model()->index(row, 0, root).data().toString());
        names.sort();
        return names;
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        sawDialog = true;
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        for (int i = 0; combo && i < combo->count(); ++i)
            comboItems.append(combo->itemText(i));
        preselected = combo ? combo->currentText() : QString();
        QDeadlineTimer deadline(5000);
        while (listed(dialog).size() < 1 && !deadline.hasExpired())
            QTest::qWait(20);
        listedWithTextFilter = listed(dialog);
        if (combo) { // as the user picks it
            combo->setCurrentIndex(0);
            emit combo->activated(0);
        }
        deadline = QDeadlineTimer(5000);
        while (listed(dialog).size() < 3 && !deadline.hasExpired())
            QTest::qWait(20);
        listedWithAllFilter = listed(dialog);
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText("ohnepunkt");          // as the user types it
        static_cast<QDialog*>(dialog)->accept(); // the file dialog checks the choice as on "Öffnen"
    });
    PickAddressFile(*w.addressFile);

    QVERIFY(sawDialog);
    QCOMPARE(comboItems, (QStringList{"Alle Dateien (*.*)", "Textdateien (*.txt)"}));
    QCOMPARE(preselected, QStringLiteral("Textdateien (*.txt)"));
    QCOMPARE(listedWithTextFilter, QStringList{"adressen.txt"});
    QCOMPARE(listedWithAllFilter, (QStringList{"adressen.txt", "daten.csv", "ohnepunkt"}));
    QCOMPARE(w.addressFile->text(), dir.filePath("ohnepunkt"));
}

QUORVEL_TEST_MAIN(TestFilePickers)
#include "test_filepickers.moc"

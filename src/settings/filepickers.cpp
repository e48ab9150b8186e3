#include "settings/filepickers.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include <utility>

namespace {

const QString kAllFiles = QStringLiteral("Alle Dateien (*.*)");
const QString kTextFiles = QStringLiteral("Textdateien (*.txt)");

// What Qt's dialog filters by for a filter the user reads as description. "*.*"
// means every file here, also one without a dot in its name, so the dialog gets
// "*" and shows the description without its pattern.
QString QtNameFilter(const QString& description)
{
    if (description == kAllFiles)
        return description + QStringLiteral(" (*)");
    const qsizetype open = description.lastIndexOf(QLatin1Char('('));
    return open < 0 ? description : description + QLatin1Char(' ') + description.mid(open);
}

QString SystemOpenFileDialog(const OpenFileRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The pattern behind each description is given separately; the user reads the
    // description alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    QStringList nameFilters;
    for (const QString& filter : request.filters)
        nameFilters.append(QtNameFilter(filter));
    dialog.setNameFilters(nameFilters);
    if (request.selectedFilter >= 0 && request.selectedFilter < nameFilters.size())
        dialog.selectNameFilter(nameFilters.at(request.selectedFilter));
    if (!request.initialFileName.isEmpty())
        dialog.selectFile(request.initialFileName);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

OpenFileDialog& CurrentDialog()
{
    static OpenFileDialog dialog = SystemOpenFileDialog;
    return dialog;
}

void PickFile(QLineEdit& field, const QStringList& filters, int selectedFilter)
{
    try {
        OpenFileRequest request;
        request.initialFileName = field.text();
        request.filters = filters;
        request.selectedFilter = selectedFilter;
        const QString path = CurrentDialog()(request);
        if (path.isEmpty())
            return; // cancelled: nothing changes, nothing is said
        field.setText(path);
        field.setFocus(Qt::OtherFocusReason);
    } catch (...) {
        // A dialog that fails ends the pick as a cancel does.
    }
}

} // namespace

OpenFileDialogOverride::OpenFileDialogOverride(OpenFileDialog dialog)
    : ScopedOverride(CurrentDialog(), dialog ? std::move(dialog) : SystemOpenFileDialog)
{
}

void PickAddressFile(QLineEdit& field)
{
    PickFile(field, {kAllFiles, kTextFiles}, 1);
}

void PickAttachmentFile(QLineEdit& field)
{
    PickFile(field, {kAllFiles}, 0);
}

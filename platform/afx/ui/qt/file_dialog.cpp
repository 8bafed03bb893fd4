// File dialogs: Qt's own file dialog widget, run modally as message boxes are.
#include "platform/afx/ui/qt/internal.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace afx::ui {

namespace {

// Qt reads a type's patterns from the parentheses that end its name.
QString name_filter(const FileFilter& filter) {
    const QString description = to_qstring(filter.description);
    QString patterns = to_qstring(filter.patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    patterns = patterns.simplified();
    if (description.endsWith(QStringLiteral("(%1)").arg(patterns)))
        return description;
    return QStringLiteral("%1 (%2)").arg(description, patterns);
}

bool show_file_dialog(const FileDialogRequest& request, std::u16string& path) {
    QWidget* parent = request.owner != nullptr ? widget_for(request.owner) : nullptr;
    if (parent != nullptr)
        parent = parent->window();
    else
        parent = QApplication::activeWindow();
    // Held by a guard: the owner may go while the dialog runs, and takes its children along.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    // Qt's own widget rather than the desktop's: it runs in this process and its event loop,
    // so the UI thread keeps serving messages as it does under a message box.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(request.open && request.fileMustExist ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.defaultExtension.empty())
        dialog->setDefaultSuffix(to_qstring(request.defaultExtension));
    QStringList filters;
    for (const FileFilter& filter : request.filters)
        filters << name_filter(filter);
    if (!filters.isEmpty())
        dialog->setNameFilters(filters);
    if (!request.fileName.empty())
        dialog->selectFile(to_qstring(request.fileName));

    const int result = dialog->exec();
    if (dialog.isNull())
        return false;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog.data();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    path = from_qstring(QFileInfo(chosen.first()).absoluteFilePath());
    return true;
}

} // namespace

bool run_file_dialog(const FileDialogRequest& request, std::u16string& path) {
    UiSystem& system = UiSystem::instance();
    if (system.on_ui_thread())
        return show_file_dialog(request, path);
    std::u16string chosen;
    // The UI thread writes `chosen` before it marks the task done, which this thread waits for.
    const LRESULT ok = system.run_on_ui_thread(
        nullptr, [&] { return static_cast<LRESULT>(show_file_dialog(request, chosen)); });
    if (ok == 0)
        return false;
    path = chosen;
    return true;
}

} // namespace afx::ui

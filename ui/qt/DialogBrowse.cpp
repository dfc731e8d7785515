/*
 * Puts an entry field and a browse button into one row and connects the button to a modal file
 * dialog. A click passes the field's text through startDirectory to choose where the dialog opens,
 * and choose returns the selected path. An empty result means cancelled and leaves the field
 * untouched.
 */
#include "ui/qt/DialogBrowse.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Dialog.h"
#include "ui/qt/QtHost.h"

namespace kv {

namespace {

// Where the file dialog opens: the named directory, the directory of the
// named file, or the current directory.
QString startDirectory(const QString& text, bool directory) {
    if (text.isEmpty()) return QDir::currentPath();
    QFileInfo info(text);
    if (directory && info.isDir()) return info.absoluteFilePath();
    if (!directory && info.exists()) return info.absoluteFilePath();
    // For a name that does not exist yet: "/tmp/new.txt" opens in /tmp if that is a directory,
    // otherwise in the current directory.
    QString parent = info.absolutePath();
    return QFileInfo(parent).isDir() ? parent : QDir::currentPath();
}

QString choose(QWidget* parent, const QString& caption, BrowseFor kind, const QString& current) {
    bool directory = kind == BrowseFor::Directory;
    QFileDialog dialog(parent, caption);
    dialog.setObjectName("browseDialog");
    dialog.setFileMode(directory ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (directory) dialog.setOption(QFileDialog::ShowDirsOnly, true);
    QString start = startDirectory(current, directory);
    // An existing file is preselected in its own directory; a directory typed into a file field is
    // simply opened.
    if (!directory && QFileInfo(start).isFile()) {
        dialog.setDirectory(QFileInfo(start).absolutePath());
        dialog.selectFile(start);
    } else {
        dialog.setDirectory(start);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    QString chosen = dialog.selectedFiles().first();
    // A chosen directory always ends in a slash, which is added only if missing.
    if (directory && !chosen.endsWith('/')) chosen += '/';
    return chosen;
}

}  // namespace

QWidget* withBrowseButton(QLineEdit* field, const Control& c, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The row takes over the field, so both are deleted together with the parent.
    field->setParent(row);
    layout->addWidget(field, 1);
    auto* button = new QPushButton("Browse...", row);
    button->setObjectName(QString("browse%1").arg(c.id));
    // Otherwise Enter in the dialog could press this button instead of the default one.
    button->setAutoDefault(false);
    layout->addWidget(button);
    QString caption = toQt(c.label);
    // Turns a label such as "~File name:" into the caption "File name".
    caption.remove('~');
    if (caption.endsWith(':')) caption.chop(1);
    // Copied so that the click handler does not depend on the control still existing.
    BrowseFor kind = c.browse;
    QObject::connect(button, &QPushButton::clicked, field, [field, caption, kind] {
        QString chosen = choose(field->window(), caption, kind, field->text());
        if (chosen.isEmpty()) return;
        // setText does not emit textEdited, so the signal is sent by hand afterwards.
        field->setText(chosen);
        // The dialog learns of it as of any typed change.
        emit field->textEdited(chosen);
    });
    return row;
}

}  // namespace kv

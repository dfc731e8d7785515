// The install dialog on the Qt desktop: rendered by the desktop's dialog host,
// with the standard file dialog for Convert Dialing Directories.
#include <QApplication>
#include <QFileDialog>

#include "install/HeadlessInstall.h"
#include "install/InstallDialog.h"
#include "platform/FixedLocale.h"
#include "ui/qt/QtHost.h"

namespace kv {

int runInstallDesktop(int argc, char** argv, const InstallOptions& options) {
    QApplication app(argc, argv);
    useFixedFormatLocale();  // the toolkit took the environment's locale
    QApplication::setApplicationName("kavrix-install");
    QtHost host;
    setUi(&host);
    InstallDialog dialog;
    if (options.haveSource) dialog.defaultSource = options.source;
    if (options.haveDestination) dialog.defaultDestination = options.destination;
    dialog.libraryDirectory = options.libraryDirectory;
    dialog.fileDialog = [](const std::string& title, const std::string& dir, const std::string& pattern) {
        QStringList files = QFileDialog::getOpenFileNames(nullptr, toQt(title), toQt(dir),
                                                          toQt("Dialing directories (" + pattern + ")"));
        std::vector<std::string> out;
        for (const QString& f : files) out.push_back(fromQt(f));
        return out;
    };
    host.runDialog(dialog);
    setUi(nullptr);
    return 0;
}

}  // namespace kv

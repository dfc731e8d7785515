// The setup dialogs as the desktop draws them: entry fields as wide as their
// limits ask, and Browse buttons that write the chosen path into their field.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// Each dialog is built on call, so the setup defaults have to be in place before this runs.
std::vector<std::unique_ptr<Dialog>> setupDialogs() {
    std::vector<std::unique_ptr<Dialog>> out;
    out.push_back(std::make_unique<PortSetupDialog>());
    out.push_back(std::make_unique<ProtocolSetupDialog>());
    out.push_back(std::make_unique<PathsSetupDialog>());
    out.push_back(std::make_unique<MacrosSetupDialog>());
    out.push_back(std::make_unique<StatusLineSetupDialog>());
    out.push_back(std::make_unique<MultimediaSetupDialog>());
    out.push_back(std::make_unique<ScreenSetupDialog>());
    return out;
}

// A limit of 8 asks for the width of 8 zeros, a limit of 60 only for that of 40.
TEST(SetupDialogView, EntryFieldsAreWideEnoughForTheirLimits) {
    kvtest::app();
    setSetupDefaults(setup, "/tmp/");
    for (auto& d : setupDialogs()) {
        SCOPED_TRACE(d->title);
        // The dialog fills in its controls first, because the view is then built from them.
        d->onInit();
        DialogView v(*d, nullptr);
        v.show();
        for (const Control& c : d->controls) {
            // Entries without a positive limit give no width to check.
            if (c.type != ControlType::Entry || c.textLimit <= 0) continue;
            auto* e = v.findChild<QLineEdit*>(QString("ctl%1").arg(c.id));
            ASSERT_TRUE(e) << c.label;
            // Up to 40 characters are seen at once; longer texts scroll in the field.
            int chars = std::min(c.textLimit, 40);
            EXPECT_GE(e->width(), e->fontMetrics().horizontalAdvance(QString(chars, QChar('0')))) << c.label;
        }
    }
}

// A chosen directory gets a closing slash in its field, while a file path goes in unchanged.
TEST(SetupDialogView, BrowseWritesTheChosenPathIntoItsField) {
    kvtest::app();
    setSetupDefaults(setup, "/tmp/");
    std::string dir = kvtest::tempDir();
    // A file dialog that wants existing files or directories refuses names that aren't on disk, so
    // both targets are created first.
    std::filesystem::create_directory(dir + "downloads");
    std::ofstream(dir + "ring.wav") << "RIFF";
    struct Case {
        std::function<std::unique_ptr<Dialog>()> make;
        int field;
        std::string choose, expect;
    } cases[] = {
        {[] { return std::make_unique<PathsSetupDialog>(); }, PA_DOWNLOAD, dir + "downloads", dir + "downloads/"},
        {[] { return std::make_unique<PathsSetupDialog>(); }, PA_STARTUP_SCRIPT, dir + "ring.wav", dir + "ring.wav"},
        {[] { return std::make_unique<MultimediaSetupDialog>(); }, MM_INCOMING, dir + "ring.wav", dir + "ring.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::unique_ptr<Dialog> d = c.make();
        d->onInit();
        DialogView v(*d, nullptr);
        v.show();
        auto* browse = v.findChild<QPushButton*>(QString("browse%1").arg(c.field));
        ASSERT_TRUE(browse);
        EXPECT_EQ(browse->text(), "Browse...");
        std::string chosen = c.choose;
        // Has to be set up before the click, which doesn't return until the file dialog closes.
        // The timer runs inside that dialog's own event loop and finds it there. The path is
        // captured by value because the function runs later.
        kvtest::whenModal<QFileDialog>([chosen](QFileDialog* f) {
            // Typed into the dialog's name field, as a user may.
            if (auto* name = f->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(chosen));
            // Called by name through the meta-object, since accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(f, "accept");
        });
        browse->click();
        auto* field = v.findChild<QLineEdit*>(QString("ctl%1").arg(c.field));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text().toStdString(), c.expect);
        // The dialog has it as if it had been typed.
        v.writeBack();
        // Typing changes only the widget at first; writeBack is what carries it to the dialog's
        // control.
        EXPECT_EQ(d->ctl(c.field).text, c.expect);
    }
    std::filesystem::remove_all(dir);
}

// Reads the field id from each button's object name: "browse" is six characters long, and the rest
// is the number.
TEST(SetupDialogView, OnlyFileAndDirectoryFieldsHaveABrowseButton) {
    kvtest::app();
    setSetupDefaults(setup, "/tmp/");
    // Dialogs not named here must show no Browse button, since looking up an unknown title gives
    // an empty set.
    std::map<std::string, std::set<int>> expected = {
        {"Paths Setup", {PA_WORKING, PA_DOWNLOAD, PA_UPLOAD, PA_SCRIPT, PA_CAPTURE, PA_STARTUP_SCRIPT}},
        {"Multimedia Setup", {MM_INCOMING, MM_CONNECT, MM_NO_DCD, MM_BUSY, MM_COMPLETE, MM_ABORTED}},
    };
    for (auto& d : setupDialogs()) {
        SCOPED_TRACE(d->title);
        d->onInit();
        DialogView v(*d, nullptr);
        std::set<int> shown;
        for (QPushButton* b : v.findChildren<QPushButton*>())
            if (b->objectName().startsWith("browse")) shown.insert(b->objectName().mid(6).toInt());
        EXPECT_EQ(shown, expected[d->title]);
    }
}

}  // namespace

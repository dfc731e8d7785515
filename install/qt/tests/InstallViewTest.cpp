// The install dialog on the desktop: its controls rendered with their initial
// values, and Install answered No on the host question leaving it usable.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstdlib>
#include <filesystem>

#include "install/InstallDialog.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/QtHost.h"

namespace {

// Runs the install dialog in a real DialogView, on Qt's offscreen platform unless the environment
// names another. NoHost stands in for the desktop host, answering each question No and recording
// it, so no box waits for a user. The test points HOME and the XDG directories at a temporary
// folder before the dialog reads them, checks the opening values, then presses Install with the
// host directory emptied.
QApplication& app() {
    // QApplication keeps referring to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "install_qt_tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

class NoHost : public kv::QtHost {
public:
    // Caption and text are joined into one entry, so a test can count the questions and search
    // their wording.
    int messageBox(const std::string& caption, const std::string& text, unsigned, int) override {
        asked.push_back(caption + ": " + text);
        return kv::MBID_NO;
    }
    std::vector<std::string> asked;
};

TEST(InstallView, RendersEveryControlAndRefusesWithoutHostDirectory) {
    app();
    char tmpl[] = "/tmp/kvinstqtXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);

    NoHost host;
    kv::setUi(&host);
    kv::InstallDialog d;
    // This directory is never created; the refusal comes before any file is copied.
    d.defaultSource = root + "/src/";
    // Fills the controls before the view is built and refreshed from them.
    d.onInit();
    kv::DialogView view(d, nullptr);
    view.refresh();
    EXPECT_EQ(view.windowTitle(), "Kavrix Install Program");
    auto* password = qobject_cast<QLineEdit*>(view.widgetFor(kv::IDC_INSTALL_PASSWORD));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 39);
    auto* dest = qobject_cast<QLineEdit*>(view.widgetFor(kv::IDC_INSTALL_DESTINATION));
    ASSERT_NE(dest, nullptr);
    // No defaultDestination is set, so the value comes from HOME.
    EXPECT_EQ(kv::fromQt(dest->text()), root + "/kavrix/");
    EXPECT_EQ(dest->maxLength(), 255);
    auto* spin = qobject_cast<QSpinBox*>(view.widgetFor(kv::IDC_INSTALL_BAUD));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->text(), "19200");
    auto* status = qobject_cast<QLabel*>(view.widgetFor(kv::IDC_INSTALL_STATUS));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Enter Directory Names");
    for (int id : {kv::IDC_INSTALL_INSTALL, kv::IDC_INSTALL_CONVERT, kv::IDC_INSTALL_EXIT})
        EXPECT_NE(qobject_cast<QPushButton*>(view.widgetFor(id)), nullptr) << id;
    if (const char* shot = std::getenv("KAVRIX_INSTALL_SHOT")) view.grab().save(shot);

    // An emptied host field asked about and answered No: nothing starts, the
    // focus goes to the field, Install can be pressed again.
    qobject_cast<QLineEdit*>(view.widgetFor(kv::IDC_INSTALL_HOST))->clear();
    view.handle([&] { d.onCommand(kv::IDC_INSTALL_INSTALL); });
    // Exactly one question: the destination is filled and holds no "kavrix", so neither of the
    // earlier questions comes up.
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_NE(host.asked[0].find("the Kavrix host mode will not be installed"), std::string::npos);
    EXPECT_FALSE(d.running());
    EXPECT_EQ(d.focusId, kv::IDC_INSTALL_HOST);
    EXPECT_TRUE(view.widgetFor(kv::IDC_INSTALL_INSTALL)->isEnabled());
    // The destination is only created by the worker, so its absence shows that no file work ran.
    EXPECT_FALSE(std::filesystem::exists(root + "/kavrix"));
    // host is a local object, so the global pointer to it is cleared before it goes out of scope.
    kv::setUi(nullptr);
    std::filesystem::remove_all(root);
}

}  // namespace

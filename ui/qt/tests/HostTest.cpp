/*
 * Runs QtHost, DialogView and the button pictures against real Qt widgets. For a modal box or
 * dialog, a test first registers a callback with whenModal, then makes the blocking call; the
 * callback works the widgets, found by the name "ctl" plus the control's id, and closes the
 * window, and the results are checked once the call has returned. The activity tests also post
 * messages from worker threads through mainQueue(). The application object, the main queue, the
 * setup and the host given to setUi are shared by the whole process, so what one test leaves there
 * is seen by the next.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <thread>

#include "platform/Dialog.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/Pictures.h"
#include "ui/SmallDialogs.h"
#include "config/Setup.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// One style word and the box it must produce. In the last two rows the pressed button is not the
// default one, so a host that merely answered its default would fail there.
struct BoxCase {
    unsigned style;
    std::vector<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;
    int answer;
};

TEST(QtHost, MessageBoxesShowTheirTextButtonsIconAndDefaultAndAnswerThePressedButton) {
    kvtest::app();
    QtHost host;
    // MB_DEFBUTTON2 and MB_DEFBUTTON3 count the buttons in the order shown: of Yes, No, Cancel the
    // second is No; of Abort, Retry, Ignore the third is Ignore.
    const BoxCase cases[] = {
        {MB_OK | MB_CRITICAL, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Critical, QMessageBox::Ok, MBID_OK},
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel},
         QMessageBox::No, QMessageBox::Question, QMessageBox::No, MBID_NO},
        {MB_OKCANCEL | MB_WARNING | MB_DEFBUTTON2, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Cancel,
         QMessageBox::Warning, QMessageBox::Ok, MBID_OK},
        {MB_ABORTRETRYIGNORE | MB_INFORMATION | MB_DEFBUTTON3,
         {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}, QMessageBox::Ignore,
         QMessageBox::Information, QMessageBox::Retry, MBID_RETRY},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.style);
        QString seenTitle, seenText;
        bool buttonsRight = false, defaultRight = false, iconRight = false;
        // Registered before messageBox, which does not return until a button is pressed. The
        // callback only records what it sees, because the box is gone by the time the checks run.
        kvtest::whenModal<QMessageBox>([&](QMessageBox* box) {
            seenTitle = box->windowTitle();
            seenText = box->text();
            // The count is compared as well as each expected button, so a box with one button too
            // many also fails.
            buttonsRight = box->buttons().size() == qsizetype(c.buttons.size());
            for (auto b : c.buttons) buttonsRight = buttonsRight && box->button(b);
            defaultRight = box->defaultButton() == box->button(c.defaultButton);
            iconRight = box->icon() == c.icon;
            box->button(c.press)->click();
        });
        int answer = host.messageBox("Warning file exists!", "Overwrite current file?", c.style, 389);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seenTitle, "Warning file exists!");
        EXPECT_EQ(seenText, "Overwrite current file?");
        EXPECT_TRUE(buttonsRight);
        EXPECT_TRUE(defaultRight);
        EXPECT_TRUE(iconRight);
    }
}

// A dialog whose Apply button reads what was typed and changes a static text.
class FormDialog : public Dialog {
public:
    // Copies of what the model held at the moment Apply ran. The list starts at -1, which no row
    // can have, so a read that never happened cannot pass for a choice.
    std::string seenName;
    bool seenCheck = false;
    int seenList = -1;
    bool seenRadioB = false;
    FormDialog() {
        title = "Form";
        Control name; name.id = 10; name.type = ControlType::Entry; name.label = "~Name:"; name.textLimit = 8; add(name);
        Control check; check.id = 11; check.type = ControlType::CheckBox; check.label = "Ignore Case"; add(check);
        Control list; list.id = 12; list.type = ControlType::ListBox; list.items = {"Black", "Blue", "Green"}; add(list);
        Control ra; ra.id = 13; ra.type = ControlType::RadioButton; ra.label = "A"; ra.group = 1; ra.checked = true; add(ra);
        // The copy carries over the type and group 1, which makes the two buttons alternatives of
        // each other. Id, label and checked state must be set anew, or both would claim to be the
        // chosen one.
        Control rb = ra; rb.id = 14; rb.label = "B"; rb.checked = false; add(rb);
        Control status; status.id = 15; status.type = ControlType::Static; status.text = "idle"; add(status);
        Control apply; apply.id = 20; apply.type = ControlType::PushButton; apply.label = "~Apply"; add(apply);
        Control ok; ok.id = DID_OK; ok.type = ControlType::PushButton; ok.label = "OK"; ok.isDefault = true; add(ok);
    }
    void onCommand(int id) override {
        // Apply is handled here and returns early, so the dialog stays open for the later OK.
        // Other ids go on to the base class, which ends the dialog for DID_OK.
        if (id == 20) {
            seenName = ctl(10).text;
            seenCheck = ctl(11).checked;
            seenList = ctl(12).selected;
            seenRadioB = ctl(14).checked && !ctl(13).checked;
            // Only the model is changed here. Bringing the new text and the disabled button to the
            // screen is the view's work after the command.
            ctl(15).text = "applied " + seenName;
            ctl(20).enabled = false;
            return;
        }
        Dialog::onCommand(id);
    }
};

TEST(QtHost, DialogControlValuesAreWrittenBackBeforeTheModelRunsAndItsChangesAreShown) {
    kvtest::app();
    QtHost host;
    FormDialog d;
    QString statusAfterApply;
    bool applyDisabled = false;
    int limit = 0;
    kvtest::whenModal<DialogView>([&](DialogView* v) {
        auto* name = v->findChild<QLineEdit*>("ctl10");
        limit = name->maxLength();
        name->setText("alice");
        v->findChild<QCheckBox*>("ctl11")->setChecked(true);
        v->findChild<QListWidget*>("ctl12")->setCurrentRow(2);
        v->findChild<QRadioButton*>("ctl14")->setChecked(true);
        // click() runs the whole round before it returns: the widget values go into the model,
        // onCommand runs, and the view shows the model again. That is why the label and the button
        // can be read on the next lines without processing events.
        v->findChild<QPushButton*>("ctl20")->click();
        statusAfterApply = v->findChild<QLabel*>("ctl15")->text();
        applyDisabled = !v->findChild<QPushButton*>("ctl20")->isEnabled();
        v->findChild<QPushButton*>(QString("ctl%1").arg(DID_OK))->click();
    });
    EXPECT_EQ(host.runDialog(d), DID_OK);
    EXPECT_EQ(limit, 8);
    EXPECT_EQ(d.seenName, "alice");
    EXPECT_TRUE(d.seenCheck);
    EXPECT_EQ(d.seenList, 2);
    EXPECT_TRUE(d.seenRadioB);
    EXPECT_EQ(statusAfterApply, "applied alice");
    EXPECT_TRUE(applyDisabled);
    EXPECT_EQ(d.ctl(10).text, "alice");  // the values stay in the model after the dialog
    // The window handle is valid only while the dialog runs and is zero again afterwards.
    EXPECT_EQ(d.hwnd, 0u);
}

// Uses the view without a host, so writeBack and refresh are called by hand and each direction is
// checked separately. The view is never shown, hence isHidden: isVisible would be false for every
// child, whatever the model says.
TEST(DialogView, EveryControlTypeWritesBackAndShowsTheModel) {
    kvtest::app();
    Dialog d;
    d.add({.id = 1, .type = ControlType::ComboBox, .label = "Baud Rate", .items = {"Default", "2400", "9600"}, .selected = 0});
    // A spin button with items keeps an index into them: setting 2 selects "Odd". The next one has
    // no items and keeps a plain number between its minimum and maximum.
    d.add({.id = 2, .type = ControlType::SpinButton, .label = "Parity", .items = {"None", "Even", "Odd"}, .selected = 0});
    d.add({.id = 3, .type = ControlType::SpinButton, .label = "Delay", .value = 5, .minValue = 0, .maxValue = 99});
    d.add({.id = 4, .type = ControlType::Slider, .label = "Volume", .value = 10});
    d.add({.id = 5, .type = ControlType::MultiLine, .label = "Memo"});
    d.add({.id = 6, .type = ControlType::ListBox, .items = {"a", "b", "c", "d"}, .multipleSelection = true});
    d.add({.id = 7, .type = ControlType::Entry, .label = "Password", .password = true});
    d.add({.id = 8, .type = ControlType::Entry, .label = "Hidden", .visible = false});
    DialogView v(d, nullptr);
    auto* combo = v.findChild<QComboBox*>("ctl1");
    auto* items = v.findChild<QSpinBox*>("ctl2");
    auto* number = v.findChild<QSpinBox*>("ctl3");
    auto* slider = v.findChild<QSlider*>("ctl4");
    auto* memo = v.findChild<QPlainTextEdit*>("ctl5");
    auto* list = v.findChild<QListWidget*>("ctl6");
    ASSERT_TRUE(combo && items && number && slider && memo && list);
    EXPECT_EQ(items->text(), "None");
    EXPECT_EQ(v.findChild<QLineEdit*>("ctl7")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(v.findChild<QLineEdit*>("ctl8")->isHidden());

    // This rate is not among the items, so it can come back only through the control's text, not
    // as a selected row.
    combo->setEditText("19200");
    items->setValue(2);
    number->setValue(42);
    slider->setValue(77);
    memo->setPlainText("two\nlines");
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    v.writeBack();
    EXPECT_EQ(d.ctl(1).text, "19200");
    EXPECT_EQ(d.ctl(2).selected, 2);
    EXPECT_EQ(d.ctl(3).value, 42);
    EXPECT_EQ(d.ctl(4).value, 77);
    EXPECT_EQ(d.ctl(5).text, "two\nlines");
    EXPECT_EQ(d.ctl(6).selection, (std::vector<int>{1, 3}));

    // Refresh must replace what the user entered. With the typed rate cleared and row 2 selected,
    // the combo box shows its third item, 9600.
    d.ctl(1).selected = 2;
    d.ctl(1).text = "";
    d.ctl(2).selected = 1;
    // Rows 1 and 3 are still selected in the widget. Checking for exactly one selected item shows
    // that refresh also clears old rows and does not merely add row 0.
    d.ctl(6).selection = {0};
    d.ctl(3).enabled = false;
    d.ctl(8).visible = true;
    d.title = "Changed";
    v.refresh();
    EXPECT_EQ(combo->currentText(), "9600");
    EXPECT_EQ(items->text(), "Even");
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_FALSE(number->isEnabled());
    EXPECT_FALSE(v.findChild<QLineEdit*>("ctl8")->isHidden());
    EXPECT_EQ(v.windowTitle(), "Changed");
}

TEST(DialogView, IndFileBinaryAsciiAndCrlfAreIndependentCheckBoxes) {
    // A host may want binary with ASCII translation, or neither: the three
    // options are set one by one.
    kvtest::app();
    // The setup is filled before onInit, which loads the check boxes from it.
    kv::setup.indFileBinary = 1;
    kv::setup.indFileAscii = 1;
    kv::setup.indFileCrlf = 0;
    IndFileNamesDialog d;
    d.onInit();
    DialogView v(d, nullptr);
    auto* binary = v.findChild<QCheckBox*>("ctl" + QString::number(ID_INDFILE_BINARY));
    auto* ascii = v.findChild<QCheckBox*>("ctl" + QString::number(ID_INDFILE_ASCII));
    auto* crlf = v.findChild<QCheckBox*>("ctl" + QString::number(ID_INDFILE_CRLF));
    ASSERT_TRUE(binary && ascii && crlf);
    EXPECT_TRUE(binary->isChecked());
    EXPECT_TRUE(ascii->isChecked());
    // Both are switched off while CRLF is off too. Alternatives in one group could not reach this
    // state, as one of them would stay on.
    binary->setChecked(false);
    ascii->setChecked(false);
    // OK stores the model in the setup, so the widgets must be written back to the model first;
    // otherwise the old check marks would be saved.
    v.writeBack();
    d.ctl(ID_PC_FILE_NAME).text = "a";
    d.onCommand(DID_OK);
    // The unary plus turns the field into an int, so a failure prints a number even if the field
    // has a character type.
    EXPECT_EQ(+kv::setup.indFileBinary, 0);
    EXPECT_EQ(+kv::setup.indFileAscii, 0);
}

TEST(QtHost, DialogOpensWhereItsModelSaysAndReportsWhereTheUserLeftIt) {
    // The dialing, transfer and script dialogs keep their places in window
    // slots; the host is what knows where the window is.
    kvtest::app();
    QtHost host;
    Dialog d;
    d.title = "Placed";
    d.add({.id = DID_OK, .type = ControlType::PushButton, .label = "OK", .isDefault = true});
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // Here y is the distance from the screen's bottom to the window's bottom edge. Qt wants the
    // top edge from above, so on a screen 800 high this window opens at 800 - 300 - 100 = 400.
    d.openAt = {.present = true, .x = 120, .y = 300, .cx = 200, .cy = 100};
    QPoint openedAt;
    kvtest::whenModal<DialogView>([&](DialogView* v) {
        openedAt = v->frameGeometry().topLeft();
        // Moved while the dialog is up, so the reported place must be read when it closes and
        // cannot be just openAt handed back.
        v->move(40, 60);
        v->findChild<QPushButton*>(QString("ctl%1").arg(DID_OK))->click();
    });
    EXPECT_EQ(host.runDialog(d), DID_OK);
    EXPECT_EQ(openedAt.x(), 120);
    EXPECT_EQ(openedAt.y(), screenHeight - 300 - 100);  // slots count y from the bottom
    ASSERT_TRUE(d.shownAt.present);
    EXPECT_EQ(d.shownAt.x, 40);
    // The height comes from the report itself, since the layout may give the window another height
    // than the 100 asked for.
    EXPECT_EQ(d.shownAt.y, screenHeight - 60 - d.shownAt.cy);
}

TEST(QtHost, EscapeCancelsADialogThroughItsCancelHandling) {
    kvtest::app();
    QtHost host;
    FormDialog d;
    // reject() is what QDialog calls for the Escape key. The form has no Cancel button, so
    // DID_CANCEL must come without one to press.
    kvtest::whenModal<DialogView>([](DialogView* v) { v->reject(); });
    EXPECT_EQ(host.runDialog(d), DID_CANCEL);
}

// An activity dialog: a worker posts to its window; its timer ends it once the message arrived.
class ActivityDialog : public Dialog {
public:
    int ticks = 0;
    // Doubles as the sign that the message has arrived: zero means not yet, so the worker has to
    // post a nonzero value.
    MPARAM seen = 0;
    std::thread worker;
    ActivityDialog() { activity = true; title = "Dialing"; }
    // The timer and the worker both need the window handle, which exists by the time onInit runs.
    void onInit() override {
        ui().startTimer(hwnd, 7, 10);
        // The worker gets its own copy of the handle and so never touches the dialog object from
        // the other thread.
        HWND h = hwnd;
        worker = std::thread([h] { mainQueue().post(h, WM_USER + 2, 42); });
    }
    MRESULT onMessage(const Message& m) override {
        if (m.msg == WM_USER + 2) seen = m.mp1;
        return 0;
    }
    void onTimer(int id) override {
        if (id != 7) return;
        ++ticks;
        // Gives up after 500 ticks of 10 ms, about five seconds. A lost message then ends the
        // dialog with 6 instead of hanging the test.
        if (seen || ticks > 500) {
            ui().stopTimer(hwnd, 7);
            dismiss(seen ? 5 : 6);
        }
    }
};

TEST(QtHost, ActivityDialogGetsItsTimersAndPostedMessagesAndDismissCloses) {
    kvtest::app();
    QtHost host;
    // Must precede runDialog, because onInit and onTimer reach the host through ui().
    setUi(&host);
    ActivityDialog d;
    int result = host.runDialog(d);
    // Joined before the dialog goes out of scope: destroying a std::thread that is still joinable
    // ends the program.
    d.worker.join();
    setUi(nullptr);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(d.seen, 42u);
    EXPECT_GE(d.ticks, 1);
}

// A modeless activity window: a worker's message ends it.
class ModelessDialog : public Dialog {
public:
    ModelessDialog() { activity = true; title = "Transfer"; }
    MRESULT onMessage(const Message& m) override {
        if (m.msg == WM_USER + 16) dismiss(DID_OK);
        return 0;
    }
};

TEST(QtHost, ModelessDialogLivesUntilItDismissesItselfAndWmQuitEndsTheLoop) {
    kvtest::app();
    QtHost host;
    setUi(&host);
    ModelessDialog d;
    host.showModeless(d);
    ASSERT_NE(d.hwnd, 0u);
    EXPECT_EQ(host.modelessCount(), 1);
    HWND h = d.hwnd;
    // The thread is joined before the event loop starts, so both messages are already waiting, the
    // dialog's own first and WM_QUIT, sent to no window, behind it.
    std::thread([h] {
        mainQueue().post(h, WM_USER + 16);
        mainQueue().post(0, WM_QUIT);
    }).join();
    QTimer guard;  // never hang: end the loop after 5 s whatever happens
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    // The guard ends the loop with 1, so 0 tells a real WM_QUIT from a timeout.
    EXPECT_EQ(QApplication::exec(), 0);  // WM_QUIT from the main queue ended it
    // With no main window the dialog was the last window: its closing posted
    // the application a quit of its own, which would be taken once no loop
    // runs and make every later modal loop of this process return at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    EXPECT_TRUE(host.quitSeen());
    EXPECT_TRUE(d.dismissed);
    // A dismissed dialog is not taken off the host's list at once. This round of events lets the
    // host drop it and release its handle.
    QApplication::processEvents();
    EXPECT_EQ(host.modelessCount(), 0);
    EXPECT_EQ(d.hwnd, 0u);
    EXPECT_FALSE(mainQueue().isWindow(h));
    // The loop ended as the program's does; a modal loop of a later test still runs.
    QEventLoop later;
    // The value 7 can only come from this timer; a loop stopped early by a leftover quit would
    // return something else.
    QTimer::singleShot(0, &later, [&later] { later.exit(7); });
    EXPECT_EQ(later.exec(), 7);
    setUi(nullptr);
}

TEST(QtHost, TimersReachTheirWindowAsWmTimerThroughTheMainQueue) {
    kvtest::app();
    QtHost host;
    std::vector<MPARAM> ticks;
    // The bare handler stands in for a window, so the ticks can arrive only by way of the main
    // queue.
    HWND w = mainQueue().registerWindow([&](const Message& m) {
        if (m.msg == WM_TIMER) ticks.push_back(m.mp1);
        return MRESULT(0);
    });
    host.startTimer(w, 32763, 5);
    QElapsedTimer t;
    t.start();
    while (ticks.size() < 2 && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The timer is stopped before its window is unregistered, so no new tick is made for a handle
    // that is gone.
    host.stopTimer(w, 32763);
    mainQueue().unregisterWindow(w);
    // Two ticks show that the timer repeats. It is an assertion because the next line reads the
    // first element.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0], 32763u);
}

TEST(QtHost, MenuStatesWithoutAnActionAreKeptByIdAndClipboardRoundTrips) {
    kvtest::app();
    QtHost host;
    // There is no main window here, so no menu action can hold the state and the host has to
    // remember it under the id.
    host.setMenuItemEnabled(10072, false);
    EXPECT_FALSE(host.isMenuItemEnabled(10072));
    host.setMenuItemEnabled(10072, true);
    EXPECT_TRUE(host.isMenuItemEnabled(10072));
    host.setClipboardText("abc\rdef");
    EXPECT_EQ(host.clipboardText(), "abc\rdef");
    // Screen text reaches other programs as the characters the screen shows.
    host.setClipboardText("\xc9\xcd\xbb \x84");
    // The host's strings are code page 437: the bytes C9 CD BB 84 are box drawing characters and
    // an a with diaeresis. In the other direction the pound sign becomes 9C, and the euro sign,
    // which that page lacks, becomes a question mark.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u2554\u2550\u2557 \u00e4"));
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\u00a3\u20ac"));
    EXPECT_EQ(host.clipboardText(), "\x9c?");
}

TEST(Pictures, EveryButtonImageAndItsPressedFormExistAndDiffer) {
    kvtest::app();
    for (int base : {5000, 5010, 5020, 5030, 5040, 5050}) {
        // Each button has two forms, and the pressed picture follows the normal one: base 5010 has
        // 5010 and 5011 for the first form, 5012 and 5013 for the second. They are compared as
        // QImage, whose comparison looks at the pixels.
        for (int form : {0, 2}) {
            QImage normal = buttonImage(base + form, QSize(64, 64)).toImage();
            QImage pressed = buttonImage(base + form + 1, QSize(64, 64)).toImage();
            ASSERT_FALSE(normal.isNull()) << base + form;
            EXPECT_NE(normal, pressed) << base + form;
        }
        EXPECT_NE(buttonImage(base, QSize(64, 64)).toImage(), buttonImage(base + 2, QSize(64, 64)).toImage()) << base;
    }
    EXPECT_FALSE(buttonImage(5060, QSize(32, 32)).isNull());
    EXPECT_FALSE(buttonImage(5071, QSize(32, 32)).isNull());
    EXPECT_TRUE(buttonImage(5062, QSize(32, 32)).isNull());  // the port button has no active form
    EXPECT_FALSE(pictureFor("dial.idle").isNull());
    EXPECT_NE(pictureFor("dial.idle").toImage(), pictureFor("dial.dialing").toImage());
    EXPECT_FALSE(pictureFor("972").isNull());
    // An unknown name gives a null picture, so a misspelt name shows up only where the caller
    // checks for it.
    EXPECT_TRUE(pictureFor("no such picture").isNull());
}

}  // namespace

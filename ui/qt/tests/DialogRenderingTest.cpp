// How dialog models are drawn: value fields keep their captions beside them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>

#include "platform/Dialog.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// The texts of every visible label of the view, in creation order.
QStringList shownLabels(const DialogView& v) {
    QStringList out;
    for (auto* l : v.findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

TEST(DialogRendering, AStaticValueKeepsItsCaptionBesideItInFormsAndPlacedDialogs) {
    kvtest::app();
    for (bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed" : "form");
        Dialog d;
        auto at = [&](Control c, int y) {
            if (placed) {
                c.x = 4;
                c.y = y;
                c.cx = 160;
                c.cy = 10;
            }
            return c;
        };
        d.add(at({.id = 1, .type = ControlType::Static, .label = "File Name"}, 0));
        d.add(at({.id = 2, .type = ControlType::Static, .label = "Name:"}, 12));
        d.add(at({.id = 3, .type = ControlType::Static, .text = "Starting Transfer"}, 24));
        d.add(at({.id = 4, .type = ControlType::Static, .label = "Current Command", .text = "Current Command"}, 36));
        DialogView v(d, nullptr);
        d.ctl(1).text = "/home/user/dl/readme.txt";
        d.ctl(2).text = "Demo host";
        d.ctl(3).text = "Receiving";
        d.ctl(4).text = "transmit 'hi'";
        v.refresh();
        QStringList shown = shownLabels(v);
        if (placed) {
            EXPECT_TRUE(shown.contains("File Name: /home/user/dl/readme.txt")) << shown.join('|').toStdString();
            EXPECT_TRUE(shown.contains("Name: Demo host")) << shown.join('|').toStdString();
        } else {
            for (const char* s : {"File Name:", "/home/user/dl/readme.txt", "Name:", "Demo host"})
                EXPECT_TRUE(shown.contains(s)) << s << " in " << shown.join('|').toStdString();
            // The caption sits on the value's row, to its left.
            auto* caption = v.findChild<QLabel*>("cap1");
            auto* value = v.findChild<QLabel*>("ctl1");
            ASSERT_TRUE(caption && value);
            v.show();
            EXPECT_LT(caption->geometry().right(), value->geometry().left());
            EXPECT_LT(std::abs(caption->geometry().center().y() - value->geometry().center().y()), value->height());
        }
        // A text alone, or a caption that is its own text, is shown as it is.
        EXPECT_TRUE(shown.contains("Receiving"));
        EXPECT_TRUE(shown.contains("transmit 'hi'"));
        EXPECT_FALSE(shown.join('|').contains("Current Command"));
    }
}

TEST(DialogRendering, ASliderTheUserCannotMoveIsAProgressBarWithItsPercent) {
    kvtest::app();
    Dialog d;
    d.add({.id = 1, .type = ControlType::Slider, .readOnly = true, .minValue = 0, .maxValue = 100});
    d.add({.id = 2, .type = ControlType::Slider, .value = 3, .minValue = 0, .maxValue = 10});
    DialogView v(d, nullptr);
    auto* bar = v.findChild<QProgressBar*>("ctl1");
    ASSERT_TRUE(bar);
    ASSERT_TRUE(v.findChild<QSlider*>("ctl2"));
    d.ctl(1).value = 42;
    v.refresh();
    EXPECT_EQ(bar->text(), "42%");
    v.writeBack();
    EXPECT_EQ(d.ctl(1).value, 42);
}

}  // namespace

// A message that grows while the dialog is up (a longer reason after a retry)
// makes the window grow: every field stays whole in view, none is pushed into
// a scrolled part of the window.
TEST(DialogRendering, AStaticTextThatGrowsWhileShownGrowsTheWindow) {
    kvtest::app();
    Dialog d;
    d.add({.id = 1, .type = ControlType::Static, .text = "The device could not be opened!"});
    d.add({.id = 2, .type = ControlType::Static, .text = "tcp://127.0.0.1:4000: Connection timed out"});
    d.add({.id = 3, .type = ControlType::ComboBox, .label = "Device Name", .text = "TCP-URL"});
    d.add({.id = 4, .type = ControlType::PushButton, .label = "~OK", .isDefault = true});
    DialogView v(d, nullptr);
    v.show();
    QApplication::processEvents();
    d.ctl(2).text = "Still opening tcp://127.0.0.1:4000: the far end has not answered yet, and more words that wrap";
    v.refresh();
    QApplication::processEvents();
    for (const char* name : {"ctl2", "ctl3", "ctl4"}) {
        auto* w = v.findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        EXPECT_EQ(w->visibleRegion().boundingRect().size(), w->size()) << name;
    }
    auto* reason = v.findChild<QLabel*>("ctl2");
    if (reason->wordWrap()) {
        EXPECT_GE(reason->height(), reason->heightForWidth(reason->width()));
    }
}

/*
 * Maps each button of the bar to a command, a status line hint and a place in pixels. A click goes
 * through ButtonCommand, which picks a command from the menu state at that moment, and the result
 * is sent to the main client as WM_COMMAND; macro buttons bypass this and go to the runMacro hook.
 * Mouse movement takes a parallel path through ButtonHint, so a change to one choice usually needs
 * the same change in the other. setButtonGroup swaps the picture images separately and does
 * nothing until buttonBarExists is set.
 */
#include "ui/ButtonBar.h"

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Ui.h"
#include "ui/StatusLine.h"

namespace kv {

PictureButton pictureButtons[8] = {
    {BTN_DIAL, BUTTON_GROUP_DIAL, 5000, {5000}},        {BTN_CAPTURE, BUTTON_GROUP_CAPTURE, 5010, {5010}},
    {BTN_LOG, BUTTON_GROUP_LOG, 5020, {5020}},          {BTN_PRINT, BUTTON_GROUP_PRINT, 5030, {5030}},
    {BTN_GENERATOR, BUTTON_GROUP_GENERATOR, 5040, {5040}}, {BTN_SCRIPT, BUTTON_GROUP_SCRIPT, 5050, {5050}},
    {BTN_PORT, 0, 5060, {5060}},                 {BTN_SCROLLBACK, 0, 5070, {5070}},
};
std::atomic<bool> buttonBarExists{false};
ButtonBarHooks buttonBarHooks;

namespace {

bool enabled(int id) { return ui().isMenuItemEnabled(id); }

// The first enabled command of the pair, or 0.
int firstEnabled(int a, int b) { return enabled(a) ? a : enabled(b) ? b : 0; }

bool selectionPresent() { return buttonBarHooks.selectionPresent && buttonBarHooks.selectionPresent(); }
// With monitorDcd off this is false whatever the carrier does, so the Dial button then keeps its
// dialing role.
bool carrierOnline() { return setup.monitorDcd && CarrierPresent(); }

}  // namespace

void InitButtonBar() {
    for (auto& b : pictureButtons) b.image = b.normalImage;
}

void setButtonGroup(int group, int state) {
    if (!buttonBarExists) return;
    if (group == BUTTON_GROUP_LAYOUT) {
        if (buttonBarHooks.relayout) buttonBarHooks.relayout();
        return;
    }
    for (auto& b : pictureButtons) {
        // Port and Scrollback carry group 0; without the second test a call with group 0 would
        // stop at Port instead of repainting all the buttons.
        if (b.group != group || group == 0) continue;
        int wanted = state == BUTTON_GROUP_ON ? b.normalImage + 2 : b.normalImage;
        // The exchange stores and compares in one step, so a repeated state causes no repaint:
        // Capture goes from 5010 to 5012 on the first ON, and a second ON finds 5012.
        if (b.image.exchange(wanted) != wanted && buttonBarHooks.buttonChanged) buttonBarHooks.buttonChanged(b.id);
        return;
    }
    // Any other group value repaints every picture button.
    if (buttonBarHooks.buttonChanged)
        for (auto& b : pictureButtons) buttonBarHooks.buttonChanged(b.id);
}

int ButtonCommand(int id) {
    switch (id) {
    case BTN_DIAL: {
        if (carrierOnline()) return enabled(10022) ? 10022 : 0;
        // Runs before the menu check, so the queue is rebuilt even when 10008 is disabled and
        // nothing is sent.
        int queued = buttonBarHooks.rebuildDialQueue ? buttonBarHooks.rebuildDialQueue() : 0;
        if (!enabled(10008)) return 0;
        return queued > 0 ? 985 : 10008;
    }
    case BTN_CAPTURE: return firstEnabled(10035, 10036);
    case BTN_LOG: return firstEnabled(10050, 10051);
    case BTN_PRINT:
        if (selectionPresent() && enabled(10053)) return 10053;
        return firstEnabled(987, 988);
    case BTN_GENERATOR: return firstEnabled(993, 994);
    case BTN_SCRIPT: return firstEnabled(10032, 10031);
    case BTN_PORT: return enabled(10026) ? 10026 : 0;
    case BTN_SCROLLBACK: return enabled(10072) ? 10072 : 0;
    default: return 0;
    }
}

void ButtonBarClick(int id, MPARAM mp2) {
    if (buttonBarHooks.activateTerminal) buttonBarHooks.activateTerminal();
    if (id >= BTN_MACRO_FIRST && id <= BTN_MACRO_LAST) {
        if (buttonBarHooks.runMacro) buttonBarHooks.runMacro(id - BTN_MACRO_FIRST);
        return;
    }
    int command = ButtonCommand(id);
    if (command) {
        mainQueue().send(buttonBarHooks.mainClient, WM_COMMAND, MPARAM(command), mp2);
    } else if (id == BTN_SCROLLBACK && buttonBarHooks.activateScrollBackWindow) {
        buttonBarHooks.activateScrollBackWindow();
    }
}

unsigned ButtonHint(int id, unsigned current) {
    auto pair = [&](int a, unsigned ha, int b, unsigned hb) { return enabled(a) ? ha : enabled(b) ? hb : current; };
    switch (id) {
    case BTN_DIAL:
        if (carrierOnline()) return enabled(10022) ? 2 : current;
        // Asks for a selection instead of rebuilding the dial queue as ButtonCommand does, because
        // this runs on mouse movement. Hint 3 is given even while 10008 is disabled.
        if (buttonBarHooks.anyEntrySelected && buttonBarHooks.anyEntrySelected()) return 3;
        return enabled(10008) ? 1 : 0;
    case BTN_CAPTURE: return pair(10035, 4, 10036, 5);
    case BTN_LOG: return pair(10050, 6, 10051, 7);
    case BTN_PRINT:
        if (selectionPresent() && enabled(10053)) return 8;
        return pair(987, 9, 988, 10);
    case BTN_GENERATOR: return pair(993, 11, 994, 12);
    case BTN_SCRIPT: return pair(10032, 13, 10031, 14);
    case BTN_PORT: return 15;
    case BTN_SCROLLBACK: return 16;
    default: return id >= BTN_MACRO_FIRST && id <= BTN_MACRO_LAST ? 17 : current;
    }
}

void ButtonBarMouseMove(int id) { SetStatusHint(ButtonHint(id, statusHint)); }

std::vector<ButtonPlace> LayoutButtonBar(const BarMetrics& m, const std::function<int(const std::string&)>& textWidth) {
    std::vector<ButtonPlace> out;
    // The default metrics give w = 16 + 5 = 21, as each division truncates by itself.
    int d = m.cyDlgFrame, w = m.cxIcon / 2 + m.cxIcon / 6;
    int y = m.barHeight - m.cyDlgFrame - m.cyIcon;
    for (int i = 0; i < 8; ++i) out.push_back({BTN_DIAL + i, d + i * (d + w), y, w, m.statusLineHeight, true, ""});
    int x = d + 8 * (d + w);
    for (int i = 0; i < 10; ++i) {
        ButtonPlace p;
        p.id = BTN_MACRO_FIRST + i;
        if (setup.macroText[i][0] == '\0') {
            // A macro without text still gets an entry, so macro i stays at index 8 + i, but x
            // does not advance and the next visible button closes the gap.
            p.visible = false;
            out.push_back(p);
            continue;
        }
        p.label = getText(setup.macroName[i]);
        p.cx = textWidth(p.label) + 2 * d;
        p.x = x;
        p.y = y;
        p.cy = m.statusLineHeight;
        x += d + p.cx;
        out.push_back(p);
    }
    return out;
}

}  // namespace kv

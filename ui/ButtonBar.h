// The button bar above the terminal: eight picture buttons for the most used
// commands and up to ten macro buttons. The bar owns nothing but its images:
// each click becomes the menu command that fits the current menu state.
// This is the window-system-free part; the desktop draws and lays out.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace kv {

enum : int {
    BTN_DIAL = 2062, BTN_CAPTURE = 2063, BTN_LOG = 2064, BTN_PRINT = 2065,
    BTN_GENERATOR = 2066, BTN_SCRIPT = 2067, BTN_PORT = 2068, BTN_SCROLLBACK = 2069,
    BTN_MACRO_FIRST = 2070, BTN_MACRO_LAST = 2079,
};
enum : int {
    BUTTON_GROUP_DIAL = 2092, BUTTON_GROUP_CAPTURE = 2093, BUTTON_GROUP_LOG = 2094, BUTTON_GROUP_PRINT = 2095,
    BUTTON_GROUP_GENERATOR = 2096, BUTTON_GROUP_SCRIPT = 2097,
    BUTTON_GROUP_ON = 2099, BUTTON_GROUP_OFF = 2100, BUTTON_GROUP_LAYOUT = 2101,
};

struct PictureButton {
    int id;
    int group;                    // 0 = no group
    int normalImage;              // active image = normal + 2, pressed form = image + 1
    std::atomic<int> image;       // current image id
};
extern PictureButton pictureButtons[8];
extern std::atomic<bool> buttonBarExists;

// Group 2092..2097 on (2099) or off (2100); 2101 asks for a new layout; any
// other group repaints all eight picture buttons. Does nothing without a bar.
void setButtonGroup(int group, int state);
// Resets the images to their normal form (bar creation).
void InitButtonBar();

// What the bar needs of the rest of the program, installed by the desktop.
struct ButtonBarHooks {
    HWND mainClient = 0;                               // receives WM_COMMAND
    std::function<bool()> selectionPresent;            // terminal window selection
    std::function<bool()> anyEntrySelected;            // a dial entry with selectState 1 or 3
    std::function<int()> rebuildDialQueue;             // returns the queue's count
    std::function<void(int)> runMacro;                 // macro index 0..9
    std::function<void()> activateTerminal;            // keyboard back to the terminal
    std::function<void()> activateScrollBackWindow;    // when 10072 is disabled
    std::function<void(int)> buttonChanged;            // repaint one button (any thread)
    std::function<void()> relayout;                    // lay the bar out again (any thread)
};
extern ButtonBarHooks buttonBarHooks;

// The command a click on the button sends now (0 = nothing). For the Dial
// button this rebuilds the dial queue, as the click does.
int ButtonCommand(int buttonId);
// A click: activates the terminal, then sends the command (or runs the macro).
void ButtonBarClick(int buttonId, MPARAM mp2 = 0);
// The hint index the button shows under the mouse, given the current one.
unsigned ButtonHint(int buttonId, unsigned current);
// Mouse over a button: choose the hint and repaint the status line if it changed.
void ButtonBarMouseMove(int buttonId);

// Layout of the bar's buttons in pixels, y measured from the bar's bottom.
struct ButtonPlace {
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool visible = true;
    std::string label;
};
struct BarMetrics {
    int cxIcon = 32, cyIcon = 32, cyDlgFrame = 4, barHeight = 40, statusLineHeight = 21;
};
std::vector<ButtonPlace> LayoutButtonBar(const BarMetrics& m, const std::function<int(const std::string&)>& textWidth);

}  // namespace kv

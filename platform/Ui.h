// The narrow interface through which the program reaches the screen: message
// boxes, modal and modeless dialogs, menu item states, titles, pointer, clipboard,
// timers and sounds. Two implementations: the Qt desktop and the headless one.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace kv {

class Dialog;

// Message box styles, as combinable flags.
enum : unsigned {
    MB_OK = 0x0000, MB_OKCANCEL = 0x0001, MB_RETRYCANCEL = 0x0002, MB_ABORTRETRYIGNORE = 0x0003,
    MB_YESNO = 0x0004, MB_YESNOCANCEL = 0x0005, MB_CANCEL = 0x0006, MB_ENTER = 0x0007,
    MB_ICONQUESTION = 0x0010, MB_WARNING = 0x0020, MB_INFORMATION = 0x0030, MB_CRITICAL = 0x0040,
    MB_ERROR = MB_CRITICAL, MB_DEFBUTTON1 = 0x0000, MB_DEFBUTTON2 = 0x0100, MB_DEFBUTTON3 = 0x0200,
    MB_APPLMODAL = 0x0000, MB_SYSTEMMODAL = 0x1000, MB_MOVEABLE = 0x4000,
};
// Message box answers.
enum : int { MBID_OK = 1, MBID_CANCEL = 2, MBID_ABORT = 3, MBID_RETRY = 4, MBID_IGNORE = 5,
             MBID_YES = 6, MBID_NO = 7, MBID_ENTER = 9, MBID_ERROR = 0xFFFF };
// Standard dialog results / button ids.
enum : int { DID_OK = 1, DID_CANCEL = 2, DID_ERROR = 0xFFFF };

class UiHost {
public:
    virtual ~UiHost() = default;
    // Shows a message box and returns the answer (MBID_...). windowId is the
    // box's id (178 warnings, 387 general errors, 389 file and memory errors ...).
    virtual int messageBox(const std::string& caption, const std::string& text, unsigned style,
                           int windowId) = 0;
    // Runs a modal dialog until it is dismissed; returns its result.
    virtual int runDialog(Dialog& dialog) = 0;
    // Shows a modeless dialog; it lives until it dismisses itself.
    virtual void showModeless(Dialog& dialog) = 0;
    virtual void setMenuItemEnabled(int id, bool enabled) = 0;
    virtual bool isMenuItemEnabled(int id) const = 0;
    virtual void setMenuItemChecked(int id, bool checked) = 0;
    virtual void setMenuItemText(int id, const std::string& text) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void showWaitPointer() = 0;
    virtual void showArrowPointer() = 0;
    virtual std::string clipboardText() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    // The window system's primary selection (select to copy, middle button to
    // paste); empty where there is none.
    virtual std::string primarySelectionText() { return {}; }
    virtual void setPrimarySelectionText(const std::string&) {}
    // Window timers delivered as WM_TIMER(mp1 = timerId) to hwnd on the UI thread.
    virtual void startTimer(HWND hwnd, int timerId, int milliseconds) = 0;
    virtual void stopTimer(HWND hwnd, int timerId) = 0;
    virtual void beep(int frequency, int milliseconds) = 0;
    virtual bool headless() const = 0;
};

// The host in use; set once at start-up. Before that a quiet headless default
// answers every box with its default button.
// The answer a box gives with nobody at the keyboard: its default button.
int defaultBoxAnswer(unsigned style);

UiHost& ui();
void setUi(UiHost* host);

}  // namespace kv

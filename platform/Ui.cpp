/*
 * Gives the rest of the program one place to reach its user interface. ui() returns the host
 * installed with setUi, or else a built-in one that answers boxes and dialogs at once with nobody
 * present.
 */
#include "platform/Ui.h"

#include <map>
#include <set>

#include "platform/Dialog.h"

namespace kv {
namespace {

// Default answers of a box with nobody at the keyboard: the default button.
int defaultAnswer(unsigned style) {
    // MB_YESNO with 0x100 added gives button 1 and so MBID_NO. A number beyond the box's buttons
    // falls back to the first one.
    int button = (style >> 8) & 0x0F;  // 0 first, 1 second, 2 third
    switch (style & 0x0F) {
    case MB_OKCANCEL: return button == 1 ? MBID_CANCEL : MBID_OK;
    case MB_RETRYCANCEL: return button == 1 ? MBID_CANCEL : MBID_RETRY;
    case MB_ABORTRETRYIGNORE: return button == 2 ? MBID_IGNORE : button == 1 ? MBID_RETRY : MBID_ABORT;
    case MB_YESNO: return button == 1 ? MBID_NO : MBID_YES;
    case MB_YESNOCANCEL: return button == 2 ? MBID_CANCEL : button == 1 ? MBID_NO : MBID_YES;
    case MB_CANCEL: return MBID_CANCEL;
    case MB_ENTER: return MBID_ENTER;
    default: return MBID_OK;
    }
}

// The quiet host used until the program installs its own (library tests).
class QuietHost : public UiHost {
public:
    int messageBox(const std::string&, const std::string&, unsigned style, int) override {
        return defaultAnswer(style);
    }
    // Cancelling goes through the dialog's own handler first, so it can react as it would to a
    // user. If that leaves it open, it is dismissed here, so the call ends with a result.
    int runDialog(Dialog& d) override {
        d.onInit();
        if (!d.dismissed) d.onCommand(DID_CANCEL);
        if (!d.dismissed) d.dismiss(DID_CANCEL);
        return d.result;
    }
    void showModeless(Dialog& d) override { d.onInit(); }
    void setMenuItemEnabled(int id, bool enabled) override {
        // Only disabled ids are stored, so an item never mentioned counts as enabled.
        if (enabled) disabled_.erase(id); else disabled_.insert(id);
    }
    bool isMenuItemEnabled(int id) const override { return disabled_.count(id) == 0; }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return clip_; }
    void setClipboardText(const std::string& t) override { clip_ = t; }
    void startTimer(HWND, int, int) override {}
    void stopTimer(HWND, int) override {}
    void beep(int, int) override {}
    bool headless() const override { return true; }

private:
    std::set<int> disabled_;
    std::string clip_;
};

UiHost* current = nullptr;

}  // namespace

int defaultBoxAnswer(unsigned style) { return defaultAnswer(style); }

UiHost& ui() {
    static QuietHost quiet;
    return current ? *current : quiet;
}

// The host is not owned: it must outlive its use here, and null brings the quiet one back.
void setUi(UiHost* host) { current = host; }

}  // namespace kv

// Exit confirmation and the main-window slot rule.
#include "config/ExitConfirm.h"

#include "platform/Ui.h"

namespace kv {

namespace {
constexpr int WARNING_BEEP_HZ = 1000;
constexpr int WARNING_BEEP_MS = 100;
constexpr int QUESTION_BOX_ID = 0;
constexpr int FILE_ERROR_BOX_ID = 389;

int quit(HWND window) {
    mainQueue().post(window, WM_QUIT);
    return 1;
}

// Without a queryPosition callback the result is an all-zero slot, with none of the SWP flags set.
WindowSlot positionOf(const MainWindowAccess& access) {
    if (access.queryPosition) return access.queryPosition();
    WindowSlot none{};
    return none;
}
}  // namespace

int saveMainWindowPosition(const WindowSlot& current) {
    WindowSlot toStore = current;
    // With 800x600 stored and the window now maximized at 1920x1080, the slot keeps 800x600 and
    // takes the maximize flag, so the normal size is not lost. With no stored slot the current
    // values go in as they are.
    if (!(current.flags & SWP_RESTORE)) {
        WindowSlot stored;
        if (loadWindowSlot(SLOT_MAIN, stored)) {
            toStore = stored;
            toStore.flags = current.flags;
        }
    }
    return saveWindowSlot(SLOT_MAIN, toStore);
}

// Only size and state count; x and y are not compared, so moving the window is no change. Going
// from a maximized or minimized slot to a restored window is a change even at equal size.
bool mainWindowUnchanged(bool slotPresent, const WindowSlot& stored, const WindowSlot& current) {
    if (!slotPresent) return false;
    bool sameSize = current.cx == stored.cx && current.cy == stored.cy;
    bool restoredFromOther = (current.flags & SWP_RESTORE) && !(stored.flags & SWP_RESTORE);
    if (sameSize && !restoredFromOther) return true;
    // The sizes may differ here, because saveMainWindowPosition keeps the normal size in the slot
    // of a maximized window.
    if ((current.flags & SWP_MAXIMIZE) && (stored.flags & SWP_MAXIMIZE)) return true;
    if ((current.flags & SWP_MINIMIZE) && (stored.flags & SWP_MINIMIZE)) return true;
    return false;
}

int confirmExit(HWND window, const MainWindowAccess& access) {
    WindowSlot stored;
    bool present = loadWindowSlot(SLOT_MAIN, stored) != 0;
    WindowSlot current{};
    // Without a stored slot current stays zero, which does no harm: mainWindowUnchanged returns
    // false before reading it.
    if (present) current = positionOf(access);
    bool unchanged = mainWindowUnchanged(present, stored, current);

    if (setupModified || !unchanged) {
        const char* question;
        // A modified setup takes precedence over a changed window, so at most one of the two save
        // questions is asked. With its prompt switched off the program quits at once, without
        // saving and without the later exit question.
        if (setupModified) {
            if (!setup.promptSaveSetup) return quit(window);
            question = "Save current setup ?";
        } else {
            if (!setup.promptSaveScreenSize) return quit(window);
            question = "Save current screen size ?";
        }
        if (setup.soundOn) ui().beep(WARNING_BEEP_HZ, WARNING_BEEP_MS);
        int answer = ui().messageBox(EXIT_CAPTION, question, MB_YESNOCANCEL | MB_ICONQUESTION | MB_MOVEABLE,
                                     QUESTION_BOX_ID);
        if (answer == MBID_YES) {
            if (!saveSetup()) {
                // Quitting now would drop the settings the user asked to keep.
                std::string text = "The setup could not be saved to " + setupFileName + ". Exit without saving?";
                int again = ui().messageBox(EXIT_CAPTION, text, MB_YESNO | MB_ERROR | MB_MOVEABLE, FILE_ERROR_BOX_ID);
                return again == MBID_YES ? quit(window) : 0;
            }
            // The position is queried again because current is still zero when no slot was stored.
            saveMainWindowPosition(positionOf(access));
            return quit(window);
        }
        if (answer == MBID_NO) return quit(window);
        // Cancel, or any answer other than Yes and No, keeps the program running.
        return 0;
    }

    // A missing callback counts as carrier present, so the shortcut below cannot skip the exit
    // question on an unknown line state.
    bool carrier = access.carrierPresent ? access.carrierPresent() : true;
    if (setup.monitorDcd && !carrier) return quit(window);
    if (!setup.promptOnHangup) return quit(window);
    // With a call up say what exiting does to it.
    const bool call = carrier && access.callUp && access.callUp();
    const char* question = call ? "Ok to exit Kavrix? The call will be hung up." : "Ok to exit Kavrix?";
    int answer = ui().messageBox(EXIT_CAPTION, question, MB_OKCANCEL | MB_ICONQUESTION | MB_MOVEABLE, QUESTION_BOX_ID);
    return answer == MBID_OK ? quit(window) : 0;
}

}  // namespace kv

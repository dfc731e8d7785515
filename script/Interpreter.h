// The internal script language: a text file of one statement per line that
// sends text, waits for text from the remote side, pauses, captures, changes
// settings, dials entries and runs other scripts and commands. A script runs on
// a thread of its own while the modal "Kavrix - Script" dialog shows the line
// being executed and offers Abort, Hide and Skip. Also the keyboard-macro
// commands ("shell", "memo", "play_wave") and the Cancel Script command.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "config/Setup.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"

namespace kv {

// Messages of the script dialog.
constexpr std::uint32_t WMU_SCRIPT_TITLE = WM_USER + 2;  // the script name changed
constexpr std::uint32_t WMU_SCRIPT_LINE = WM_USER + 4;   // mp1: length of scriptLine
// Messages of the main client window the interpreter posts.
constexpr std::uint32_t WMU_SCRIPT_DONE = WM_USER + 12;
constexpr std::uint32_t WMU_SCRIPT_CAPTURE = WM_USER + 25;
constexpr int SCRIPT_CMD_STOP_CAPTURE = 10036;

// Menu items the script commands switch.
enum : int {
    SCRIPT_MENU_CANCEL = 10031, SCRIPT_MENU_START = 10032, SCRIPT_MENU_DIALOG = 10056,
    SCRIPT_MENU_START_GENERATOR = 993, SCRIPT_MENU_CANCEL_GENERATOR = 994,
};
constexpr int kScriptButtonGroup = 2097;

// The script dialog (template 158) and its controls.
constexpr int SCRIPT_DIALOG_ID = 158;
enum : int {
    SD_HIDE = 153, SD_CURRENT_LABEL = 154, SD_SKIP = 155, SD_ABORT = 156, SD_LINE = 157,
};
// Results of the dialog.
enum : int { SCRIPT_DIALOG_FINISHED = 1, SCRIPT_DIALOG_HIDDEN = 2, SCRIPT_DIALOG_ABORTED = 156 };

// Nested calls deeper than this are refused (the call is skipped, the script
// goes on): a script that calls itself would otherwise recurse without end.
constexpr int kMaxScriptDepth = 16;

// Script state. The names are written on the user-interface thread before a
// script starts and by the interpreter for call; read them with the functions below.
extern std::atomic<std::uint16_t> scriptAbortFlag;
extern std::atomic<std::uint16_t> scriptDepth;     // scripts running (a REXX launch counts once)
extern std::atomic<std::uint8_t> scriptSleepFlag;  // 1 while a sleep runs; Skip clears it
extern std::atomic<std::uint16_t> scriptDialing;   // 1 while a dial statement or request runs
extern std::atomic<HWND> scriptDialogWindow;       // where the interpreter posts its display

// scriptName: absolute, or relative to Setup.scriptPath.
std::string currentScriptName();
void setCurrentScriptName(const std::string& name);
// scriptLine: the line being executed (at most 254 characters) or a message.
std::string currentScriptLine();

// True for a name run by the REXX bridge: its last three characters are
// "cmd" or "exe" in any letter case.
bool isRexxScriptName(const std::string& name);
// Setup.scriptPath + name, or the name itself when it is absolute.
std::string scriptFilePath(const std::string& name);

// The interpreter: runs the script named by currentScriptName() to its end,
// to "exit" or until the abort flag is set. Runs nested scripts (call) on the
// same thread.
void runScript();
// Starts runScript on a thread of its own (the previous one is joined first).
void startScriptThread();
// Waits for the thread of a script that has ended to finish its last posts.
void joinEndedScriptThread();
// Asks a running script to stop and waits (bounded) for its thread; shutdown.
void stopScriptThread();

// The escapes of quoted arguments: \n CR, \r LF, \a BEL, \b BS, \t TAB, \q '"'.
std::string scriptEscapes(const std::string& text);

// One line of a script as the interpreter reads it: the statement it begins
// with (keywords in exact letter case; "/*" begins a comment) and its
// argument as written, the text between the line's first two double quotes,
// for sleep the text between its first parentheses.
enum class ScriptStatement {
    None, WaitFor, Puts, Sleep, Call, CaptureOn, CaptureOff, If, Shell, SendZmodem, Exit, ChangeOption, Dial,
};
struct ScriptLine {
    ScriptStatement statement = ScriptStatement::None;
    bool hasArgument = false;
    std::string argument;
};
ScriptLine parseScriptLine(const char* line);

// Abort flag set, wait flag cleared, the waiting wait_for woken.
void abortScript();
// "Cancel Script" (10031).
void cancelScript();
// Starts a script by name (REXX or internal by its name): the name, the
// cleared abort flag, the menu states, then the REXX thread or the script dialog.
void startScriptByName(HWND owner, const std::string& name);

// One keyboard-macro text: "shell" with a quoted script name, "memo", a
// "play_wave" with a quoted sound file, or text sent with SendControlString
// (with SendScriptString when `keyMap` is set, as key-map strings are sent).
void runMacroCommand(HWND owner, const char* text, bool keyMap = false);

// The "Kavrix - Script" dialog. Opening it starts the interpreter when no
// script is running; reopening it ("Script Dialog", 10056) only shows it.
class ScriptDialog : public Dialog {
public:
    ScriptDialog();
    ~ScriptDialog() override;
    void onInit() override;
    void onCommand(int id) override;
    MRESULT onMessage(const Message& m) override;


private:
    void showTitle();
    void storePosition();
    void close(int result);
    HWND ownWindow_ = 0;
};

// Runs the script dialog modally (accelerators are the caller's business).
int runScriptDialog();

}  // namespace kv

// The script generator: recording, the two script forms and the dialog.
#include "script/Generator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/Setup.h"
#include "core/Receive.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"

namespace kv {

// Turns a live session into a replayable script by pairing what the remote side sent with what the
// user typed in answer. The dialog collects a path and form and calls startScriptGenerator, which
// opens the file and resets the recording state. From then on recordTyped decides when an exchange
// is complete and passes it through exchangeText to the file, with any dial name noted in between.
// stopScriptGenerator writes the last exchange, closes the file and hands a script to the link
// hook. The state in between is shared under genMutex, which the small writing helpers expect
// their caller to hold.
std::atomic<std::uint8_t> generatorActive{0};
// 'I' for an internal script; startScriptGenerator turns any other value into 'R', for REXX.
char generatorType = 'R';

namespace {

// Longer typing in one exchange loses its oldest bytes, not its newest.
constexpr std::size_t kTypedMax = 254;
// The last byte of the trigger window is not counted as data, so snapshots end just before it.
constexpr std::size_t kWindowData = kTriggerWindowSize - 1;

// Everything below is guarded by genMutex: recordTyped runs on the user
// interface thread, the dial name arrives from the dialer, stop from shutdown.
std::mutex genMutex;
// Non-null exactly while a recording is open; generatorActive is only the quick check made before
// taking the lock.
std::FILE* genFile = nullptr;
std::string genFileName;
// Fixed when the first text of an exchange is typed, so it holds what the user was answering
// rather than what came afterwards.
std::string receivedSnapshot;
std::string typedText;
// Counts calls to recordTyped in the current exchange, not bytes, so that it can be compared with
// chunkCounter.
std::uint16_t typedCount = 0;
// Waits here until the next exchange is written; a second name before then replaces the first.
std::string pendingDialName;

// The exchange lines depend on names set here: port, screen_handle, dde_output and dde_input from
// the arguments, and cr, lf and crlf as used by rexxExpression. Note that crlf is LF followed by
// CR.
const char* const kRexxPrologue[] = {
    "+Signal ON SYNTAX NAME SYNTAX_ERROR",
    "Parse arg port portname screen_handle dde_output dde_input semaphore",
    "+Parse source . . fn .",
    "/* This function registers the init_32dll function with REXX. The */",
    "/* init_32dll function will register the rest of the functions in */",
    "+/* the rxkvx32.dll. */",
    "+Call RxFuncAdd \"init_32dll\",\"RxKvX32\",\"init_32dll\"",
    "+/* Required before any other rxkvx32.dll functions are called. */",
    "+Call init_32dll",
    "/* This will only work with OS/2 2.0 or later. Change the init_32dll to */",
    "/* init_dll, and RcKvX32 to RxKavrix if you are using a version of OS/2 */",
    "/* prior to 2.0. */",
    "cr   = '0d'x",
    "crlf = '0a0d'x",
    "lf = '0a'x",
    "+Call read_timeout \"600000\",port",
};

// The leading Exit keeps a normal run from falling into the handler, whose label is the target of
// the prologue's Signal ON SYNTAX.
const char* const kRexxEpilogue[] = {
    "+Exit 0",
    "/* Standard handler for SIGNAL on ERROR, will help in the debuging */",
    "syntax_error:",
    "fp = filespec(\"path\",fn)",
    "fd = filespec(\"drive\",fn)",
    "errormsg = 'REXX error' rc 'in line' sigl':' errortext(rc)",
    "errorfile = fd||fp||\"SCRIPT.ERR\"",
    "rc = lineout(errorfile,date() time() fn '-' errormsg)",
    "rc = lineout(errorfile,date() time() fn '-' sourceline(sigl))",
    "Exit",
};

// Lines marked with a leading '+' are followed by an empty line.
void writeLines(std::FILE* f, const char* const* lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char* l = lines[i];
        bool blank = l[0] == '+';
        std::fprintf(f, "%s\r\n", blank ? l + 1 : l);
        if (blank) std::fputs("\r\n", f);
    }
}

void writeText(const std::string& text) {
    if (genFile && !text.empty()) std::fwrite(text.data(), 1, text.size(), genFile);
}

// The last n bytes of the trigger window without NUL bytes; counting starts afresh.
void snapshot(std::size_t n) {
    // Without this limit a large n would wrap the unsigned subtraction below.
    n = std::min(n, kWindowData);
    receivedSnapshot.clear();
    for (std::size_t i = kWindowData - n; i < kWindowData; ++i)
        if (triggerWindow[i]) receivedSnapshot += static_cast<char>(triggerWindow[i]);
    chunkCounter = 0;
}

// Clears only the dial name; the callers reset the snapshot and the typed text themselves, since
// recordTyped takes a new snapshot at once and stopping does not.
void writeExchange() {
    writeText(exchangeText(generatorType, pendingDialName, receivedSnapshot, typedText));
    pendingDialName.clear();
}

// A text inside an internal script's quotes: CR as \n, LF as \r, '"' as \q.
std::string internalQuoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\n";
        else if (c == '\n') out += "\\r";
        else if (c == '"') out += "\\q";
        else out += c;
    }
    return out;
}

// REXX writes a quote inside a quoted string as two quotes.
std::string rexxQuoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

// True for anything that exists at the path, a directory included.
bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

void linkScript(const std::string& path) {
    if (scriptHooks.linkScript) scriptHooks.linkScript(path);
}

}  // namespace

// Builds a REXX concatenation of quoted pieces and control characters. For typed text, "ls"
// followed by CR becomes "ls"||cr; a CR before "ls" becomes cr||"ls". Two controls in a row get an
// empty literal between them, as in cr||""||lf, which adds nothing to the value.
std::string rexxExpression(const std::string& text, bool wait) {
    std::string out;
    bool endedWithControl = false;
    for (std::size_t i = 0; i < text.size();) {
        const char* token = nullptr;
        std::size_t len = 1;
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : 0;
        if (wait) {
            // The pairs are tested before the single characters, or each would be split in two. LF
            // CR matches the prologue's crlf, while CR LF needs its own hex literal.
            if (c == '\n' && next == '\r') { token = "crlf"; len = 2; }
            else if (c == '\r' && next == '\n') { token = "'0d0a'x"; len = 2; }
            else if (c == '\r') token = "'0d'x";
            else if (c == '\n') token = "'0a'x";
        } else {
            if (c == '\r') token = "cr";
            else if (c == '\n') token = "lf";  // a raw LF would end the REXX line
        }
        if (token) {
            if (i != 0) out += "\"||";
            out += token;
            i += len;
            if (i < text.size()) out += "||\"";
            endedWithControl = true;
            continue;
        }
        // Only a text that starts with an ordinary character opens its quote here; after a control
        // character the quote was already opened by the joining step.
        if (i == 0) out += '"';
        out += c;
        if (c == '"') out += '"';
        ++i;
        endedWithControl = false;
    }
    // A text ending in a control character has no open quote to close.
    if (!text.empty() && !endedWithControl) out += '"';
    return out;
}

// Parts come in replay order: dial, wait, type; an empty part gives no line. For type 'I',
// received "login:" and typed "bob" with CR give wait_for("login:"); and puts("bob\n"); on
// separate lines.
std::string exchangeText(char type, const std::string& dialName, const std::string& received,
                         const std::string& typed) {
    std::string out;
    bool internal = type == 'I';
    if (!dialName.empty()) {
        if (internal) out += "dial(\"" + internalQuoted(dialName) + "\");\r\n";
        else out += "Call dial \"" + rexxQuoted(dialName) + "\",dde_output,dde_input\r\nif result = 0 then exit 0\r\n";
    }
    if (!received.empty()) {
        if (internal) out += "wait_for(\"" + internalQuoted(received) + "\");\r\n";
        else out += "Call wait_fore " + rexxExpression(received, true) + ",\"raw\",port,screen_handle\r\n";
    }
    if (!typed.empty()) {
        if (internal) out += "puts(\"" + internalQuoted(typed) + "\");\r\n";
        else out += "Call put_s " + rexxExpression(typed, false) + ",port\r\n";
    }
    return out;
}

// A dot counts as an extension only after the last slash: /a/x.cmd gives /a/x.scr, but /a.b/run
// gives /a.b/run.scr.
std::string companionScriptName(const std::string& rexxPath) {
    std::size_t slash = rexxPath.rfind('/');
    std::size_t dot = rexxPath.rfind('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? rexxPath.substr(0, dot) : rexxPath;
    return base + ".scr";
}

// Returns false, leaving the state untouched, when a recording is already open or the file cannot
// be opened. An existing file is truncated, so asking about overwriting is up to the caller.
bool startScriptGenerator(const std::string& path, const std::string& description, char type) {
    std::lock_guard<std::mutex> g(genMutex);
    if (genFile) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    genFile = f;
    genFileName = path;
    generatorType = type == 'I' ? 'I' : 'R';
    receivedSnapshot.clear();
    typedText.clear();
    typedCount = 0;
    pendingDialName.clear();
    // Text received before recording began must not count towards the first exchange.
    chunkCounter = 0;
    generatorActive = 1;
    std::fprintf(f, "/* %s */\r\n", description.c_str());
    if (generatorType == 'I') return true;
    std::fputs("\r\n", f);
    writeLines(f, kRexxPrologue, std::size(kRexxPrologue));
    return true;
}

// An exchange closes on the first typing after the reply, not when the reply arrives. Typing l, s
// and Enter separately makes typedCount 3; three echoed chunks are not enough, but a fourth makes
// the next call write the exchange. With local echo set, one chunk is enough.
void recordTyped(const char* text, std::size_t n) {
    if (!generatorActive.load() || !text || n == 0) return;
    std::lock_guard<std::mutex> g(genMutex);
    // Recording may have stopped between the unlocked check and taking the lock.
    if (!genFile) return;
    const std::size_t w = setup.waitForeChars;
    const std::uint16_t chunks = chunkCounter.load();
    if (typedCount == 0) {
        // Only text that arrived since recording (or the last exchange) began
        // is waited for.
        snapshot(chunks > 0 ? w : 0);
    } else if ((chunks > typedCount || (setup.localEcho && chunks > 0)) && !typedText.empty()) {
        // The remote side said more than the echo of what was typed: the
        // exchange is complete.
        writeExchange();
        typedText.clear();
        typedCount = 0;
        // Taken before the new text is added, so the next exchange waits for the output this text
        // answers; it also restarts the chunk count.
        snapshot(w);
    }
    ++typedCount;
    typedText.append(text, n);
    if (typedText.size() > kTypedMax) typedText.erase(0, typedText.size() - kTypedMax);
}

void recordDialName(const std::string& entryName) {
    if (!generatorActive.load()) return;
    std::lock_guard<std::mutex> g(genMutex);
    pendingDialName = entryName;
}

// Writes the unfinished exchange too, so the last typed text is kept even if nothing came back.
// Does nothing further when no file is open.
void stopScriptGenerator() {
    std::string path;
    char type;
    {
        std::lock_guard<std::mutex> g(genMutex);
        generatorActive = 0;
        if (!genFile) return;
        writeExchange();
        if (generatorType == 'R') writeLines(genFile, kRexxEpilogue, std::size(kRexxEpilogue));
        std::fclose(genFile);
        genFile = nullptr;
        receivedSnapshot.clear();
        typedText.clear();
        typedCount = 0;
        path = genFileName;
        genFileName.clear();
        // Copied under the lock, because a new recording could change both once it is released.
        type = generatorType;
    }
    // The hook runs with genMutex released, so it may call functions here that lock it.
    if (type == 'I') {
        linkScript(path);
        return;
    }
    // A companion internal script starts the REXX script like any internal one.
    std::string companion = companionScriptName(path);
    // An existing companion is kept as it is, whatever it contains.
    if (!fileExists(companion)) {
        if (std::FILE* f = std::fopen(companion.c_str(), "wb")) {
            std::fprintf(f, "shell(\"%s\");\r\n", path.c_str());
            std::fclose(f);
        }
    }
    linkScript(companion);
}

// The menu items are reset even when nothing was being recorded.
void cancelScriptGenerator() {
    stopScriptGenerator();
    ui().setMenuItemEnabled(SCRIPT_MENU_START, true);
    ui().setMenuItemEnabled(SCRIPT_MENU_START_GENERATOR, true);
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL_GENERATOR, false);
    if (scriptHooks.setButtonGroup) scriptHooks.setButtonGroup(kGeneratorButtonGroup, false);
}

// Empty when no recording is open.
std::string generatorFileName() {
    std::lock_guard<std::mutex> g(genMutex);
    return genFileName;
}

GeneratorDialog::GeneratorDialog() {
    dialogId = GENERATOR_DIALOG_ID;
    title = "Script Generator";
    add({.id = GD_FILE, .type = ControlType::Entry, .label = "Script Filename", .textLimit = 255});
    add({.id = GD_DESCRIPTION, .type = ControlType::Entry, .label = "Script Description", .textLimit = 254});
    add({.id = GD_REXX, .type = ControlType::RadioButton, .label = "REXX script", .checked = true, .group = 1});
    add({.id = GD_INTERNAL, .type = ControlType::RadioButton, .label = "Internal Script", .group = 1});
    add({.id = GD_WAIT_CHARS, .type = ControlType::Entry, .label = "Number of characters in wait_fore", .textLimit = 3});
    add({.id = DID_OK, .type = ControlType::PushButton, .label = "Ok", .isDefault = true});
    add({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "Cancel"});
}

void GeneratorDialog::onInit() {
    ctl(GD_DESCRIPTION).text = "Sample Script";
    ctl(GD_WAIT_CHARS).text = std::to_string(setup.waitForeChars);
    focusId = GD_FILE;
}

void GeneratorDialog::onCommand(int id) {
    if (id == DID_CANCEL) {
        dismiss(DID_CANCEL);
        return;
    }
    if (id != DID_OK) return;
    char type = ctl(GD_INTERNAL).checked ? 'I' : 'R';
    std::string path = scriptFilePath(ctl(GD_FILE).text);
    long w = std::strtol(ctl(GD_WAIT_CHARS).text.c_str(), nullptr, 10);
    // A field without a number gives 0; snapshots are then empty and the script gets no wait
    // lines.
    setup.waitForeChars = static_cast<std::uint16_t>(std::clamp(w, 0L, 999L));
    abortScript();  // no script runs while recording
    {
        std::lock_guard<std::mutex> g(genMutex);
        typedCount = 0;
    }
    // Declining leaves the dialog open, so another name can be entered; the new character count is
    // already stored.
    if (fileExists(path) &&
        ui().messageBox("Warning file exists!", "Overwrite current script?", MB_YESNO | MB_ICONQUESTION, 178) !=
            MBID_YES)
        return;
    if (!startScriptGenerator(path, ctl(GD_DESCRIPTION).text, type)) {
        ui().messageBox("File open error!", "Could not open script file. Check script path.", MB_OK | MB_ERROR, 389);
        dismiss(DID_CANCEL);
        return;
    }
    // While recording, of these four items only the generator's own cancel stays enabled;
    // cancelScriptGenerator undoes this.
    ui().setMenuItemEnabled(SCRIPT_MENU_START, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL_GENERATOR, true);
    ui().setMenuItemEnabled(SCRIPT_MENU_START_GENERATOR, false);
    dismiss(DID_OK);
}

// onCommand dismisses with DID_OK only after recording has started.
bool runGeneratorDialog() {
    GeneratorDialog dialog;
    return ui().runDialog(dialog) == DID_OK;
}

}  // namespace kv

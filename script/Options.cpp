// The keyword table of applyOption and the value rules it shares.
#include "script/Options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/Profile.h"
#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "dial/DialDirectory.h"
#include "script/ScriptHooks.h"

namespace kv {

namespace {

// The value words ON and OFF, whole words in any letter case.
int onOff(const char* v) {
    if (::strcasecmp(v, "ON") == 0) return 1;
    if (::strcasecmp(v, "OFF") == 0) return 0;
    // Any other text, even "ON" followed by a blank, gives -1, which the callers take as "leave
    // the setting alone".
    return -1;
}

// Reads leading decimal digits and ignores what follows, so "2400 bps" gives 2400. A text that
// doesn't begin with a number gives 0, which callers can't tell from a real 0.
long number(const char* v) { return std::strtol(v, nullptr, 10); }

// A directory value: cut so that the '/' and the NUL still fit in `size`
// bytes (and to at most `limit` characters before the '/'), '/' appended.
std::string directoryValue(const char* v, std::size_t size, std::size_t limit) {
    std::string d(v);
    // back() below needs at least one character. The empty result also tells the callers to keep
    // the directory they have.
    if (d.empty()) return d;
    // With size 255 and limit 253, a 300-character value keeps 253 characters; the '/' makes 254
    // and the NUL fills the last byte. The subtraction is unsigned, so size must be at least 2.
    if (d.back() != '/') d = d.substr(0, std::min(limit, size - 2)) + '/';
    else if (d.size() > size - 1) d = d.substr(0, size - 2) + '/';
    return d;
}

// Only the speed comes from portSettings here; parity, data bits and stop bits come from setup. A
// flow control change therefore also puts the format held in setup on the line.
void lineFromSetup() {
    ApplyLineSettings(portSettings.baud, setup.parity, static_cast<std::int16_t>(setup.dataBits),
                      static_cast<std::int16_t>(setup.stopBits));
}

// Takes all four values from portSettings, so an action must store its new value there before
// calling this.
void lineFromPortSettings() {
    ApplyLineSettings(portSettings.baud, portSettings.parity, portSettings.dataBits, portSettings.stopBits);
}

std::string workingDirectory() {
    if (scriptHooks.workingDirectory) return scriptHooks.workingDirectory();
    return dialWorkingDirectory();
}

// Changes one bit and keeps the other: with flowControl 3, XON/XOFF off gives 3 & ~1 = 2, so the
// hardware bit stays set. A negative `on` returns before the line is touched.
void flowBit(std::uint8_t bit, int on) {
    if (on < 0) return;
    std::uint8_t flow = setup.flowControl;
    setup.flowControl = static_cast<std::uint8_t>(on ? (flow | bit) : (flow & ~bit));
    lineFromSetup();
}

void device(const char* v) {
    setText(setup.deviceName, v);
    // The port is opened under the name as the setup record now holds it, so the text has to be
    // stored first.
    OpenPort(setup.deviceName, 1, 0);
}

void hardware(const char* v) {
    // Only the first letters are compared, unlike in onOff, so words after ON or OFF don't matter.
    // Other values leave the bit and the line as they are.
    if (::strncasecmp(v, "ON", 2) == 0) flowBit(2, 1);
    else if (::strncasecmp(v, "OFF", 3) == 0) flowBit(2, 0);
}

void terminal(const char* v) {
    std::uint16_t code = 0;
    std::string keyMap;
    if (::strcasecmp(v, "TTY") == 0) { code = EMULATION_TTY; keyMap = getText(setup.keyMapTty); }
    else if (::strcasecmp(v, "ANSI") == 0) { code = EMULATION_ANSI; keyMap = getText(setup.keyMapAnsi); }
    else if (::strcasecmp(v, "VT100") == 0) { code = EMULATION_VT100; keyMap = getText(setup.keyMapVt100); }
    else if (::strcasecmp(v, "VT220") == 0) { code = EMULATION_VT220; keyMap = getText(setup.keyMapVt220); }
    // A code of 0 means that no name matched; nothing is set or posted then.
    if (!code) return;
    // The file name has to be in place before the message is posted, because the main window may
    // load the key map as soon as it receives it.
    if (scriptHooks.setKeyMapFileName) scriptHooks.setKeyMapFileName(workingDirectory() + keyMap);
    // The main window switches the emulation and loads the emulation's key map
    // on its own thread.
    mainQueue().post(hwndClient.load(), WM_USER + 28, code);
}

void keymap(const char* v) {
    // The value is taken relative to the working directory, which ends in '/', and at most 79
    // characters of it are used.
    std::string path = workingDirectory() + std::string(v).substr(0, 79);
    if (scriptHooks.reloadKeyMap) scriptHooks.reloadKeyMap(path);
}

void scrollSize(const char* v) {
    long bytes = std::max(0L, number(v));
    // Whole blocks only: 10000 bytes give 2 blocks, and anything below 4096, negative or not a
    // number gives 0. The new count is stored before the hook runs, as the hook expects; with 0
    // blocks the old scroll-back is released and none is built.
    setup.extScrollBlocks = static_cast<std::uint32_t>(bytes / 4096);
    if (scriptHooks.rebuildScrollBack) scriptHooks.rebuildScrollBack(setup.extScrollBlocks);
}

void workingDirectoryOption(const char* v) {
    std::string d = directoryValue(v, 255, 253);
    if (d.empty()) return;
    if (scriptHooks.setWorkingDirectory) scriptHooks.setWorkingDirectory(d);
    // Unlike the other actions here, this one also writes its value to the profile.
    writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, d);
}

using Action = void (*)(const char* value);

// One row of the table. The action receives the text after the '=' with leading blanks removed,
// and decides itself which values it ignores.
struct Option {
    const char* keyword;
    Action action;
};

// Packed fields are assigned by value (no reference binds to them).
#define KV_FLAG(word, field)                                                   \
    {word, [](const char* v) {                                                 \
         int f = onOff(v);                                                     \
         if (f >= 0) setup.field = static_cast<decltype(setup.field)>(f);      \
     }}
// The value isn't tested, so an empty one is passed on to setText as well, unlike with KV_DIR.
#define KV_TEXT(word, field) {word, [](const char* v) { setText(setup.field, v); }}
// An empty value leaves the directory as it is.
#define KV_DIR(word, field, limit)                                           \
    {word, [](const char* v) {                                               \
         std::string d = directoryValue(v, sizeof setup.field, limit);       \
         if (!d.empty()) setText(setup.field, d);                            \
     }}

// In the order in which they are tried.
const Option kOptions[] = {
    {"device", device},
    {"hardware", hardware},
    {"XON/XOFF", [](const char* v) { flowBit(1, onOff(v)); }},
    KV_FLAG("dtr", dtrHangup),
    {"stop bits", [](const char* v) {
         // Both records get the value: lineFromPortSettings reads portSettings, while a later flow
         // control change reads setup and would otherwise bring back the old stop bits.
         setup.stopBits = static_cast<std::uint16_t>(number(v));
         portSettings.stopBits = static_cast<std::int16_t>(number(v));
         lineFromPortSettings();
     }},
    {"data bits", [](const char* v) {
         setup.dataBits = static_cast<std::uint16_t>(number(v));
         portSettings.dataBits = static_cast<std::int16_t>(number(v));
         lineFromPortSettings();
     }},
    {"parity", [](const char* v) {
         if (!v[0]) return;
         // Only the first letter counts, so "even" is stored as 'E'. The cast to unsigned char is
         // needed because toupper is undefined for negative values.
         char p = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
         setup.parity = p;
         portSettings.parity = p;
         lineFromPortSettings();
     }},
    KV_TEXT("initialization string", initString),
    {"dial timeout", [](const char* v) { setup.carrierWaitSeconds = static_cast<std::uint16_t>(number(v)); }},
    {"redial delay", [](const char* v) {
         // Seconds become milliseconds in a 16-bit field. The clamp keeps the product in range: 70
         // is stored as 64000, -5 as 0.
         setup.redialPauseMs = static_cast<std::uint16_t>(std::clamp(number(v), 0L, 64L) * 1000);
     }},
    KV_TEXT("hangup string", hangupString),
    {"auto zmodem", [](const char* v) {
         int on = onOff(v);
         if (on < 0) return;
         // The window is cleared only when going from off to on, so repeating ON keeps its
         // contents. The test needs the old flag and must come before the assignment below.
         if (on && !setup.autoZmodem) std::memset(triggerWindow, 0, sizeof triggerWindow);
         setup.autoZmodem = static_cast<std::uint8_t>(on);
     }},
    KV_FLAG("zmodem recovery", zmodemResume),
    {"zmodem crc", [](const char* v) {
         if (std::strcmp(v, "32") == 0) setup.zmodemCrc32 = 1;
         else if (std::strcmp(v, "16") == 0) setup.zmodemCrc32 = 0;
     }},
    KV_DIR("download directory", downloadPath, 253),
    KV_FLAG("hide dial", hideWhileDialing),
    KV_FLAG("hide transfer", hideDuringTransfer),
    KV_FLAG("auto vertical", autoVerticalScroll),
    KV_FLAG("auto horizontal", autoHorizontalScroll),
    KV_FLAG("save dial", retainDialDialogPos),
    KV_FLAG("save transfer", retainTransferDialogPos),
    KV_FLAG("sound", soundOn),
    KV_FLAG("monitor dcd", monitorDcd),
    {"page length", [](const char* v) { setup.ansiPageLength = static_cast<std::uint16_t>(number(v)); }},
    {"terminal", terminal},
    {"foreground", [](const char* v) {
         int c = colourIndex(v);
         if (c >= 0) setup.foregroundColor = static_cast<std::uint16_t>(c);
     }},
    {"background", [](const char* v) {
         int c = colourIndex(v);
         if (c >= 0) setup.backgroundColor = static_cast<std::uint16_t>(c);
     }},
    KV_FLAG("echo", localEcho),
    KV_TEXT("prefix1", dialPrefix[0]), KV_TEXT("prefix2", dialPrefix[1]), KV_TEXT("prefix3", dialPrefix[2]),
    KV_TEXT("suffix1", dialSuffix[0]), KV_TEXT("suffix2", dialSuffix[1]), KV_TEXT("suffix3", dialSuffix[2]),
    KV_FLAG("strip ansi", stripAnsiCapture),
    KV_TEXT("macro1", macroText[0]), KV_TEXT("macro2", macroText[1]), KV_TEXT("macro3", macroText[2]),
    KV_TEXT("macro4", macroText[3]), KV_TEXT("macro5", macroText[4]), KV_TEXT("macro6", macroText[5]),
    KV_TEXT("macro7", macroText[6]), KV_TEXT("macro8", macroText[7]), KV_TEXT("macro9", macroText[8]),
    KV_TEXT("macro10", macroText[9]),
    KV_TEXT("phone directory", dialDirectoryFile),
    KV_DIR("script directory", scriptPath, 254),
    KV_DIR("upload directory", uploadPath, 254),
    KV_DIR("capture directory", capturePath, 254),
    KV_FLAG("chat", chatMode),
    KV_FLAG("auto cisb", autoCisB),
    KV_FLAG("cisb recovery", cisBRecovery),
    {"baud", [](const char* v) {
         setup.baudRate = static_cast<std::uint32_t>(number(v));
         portSettings.baud = static_cast<std::uint32_t>(number(v));
         lineFromPortSettings();
     }},
    KV_TEXT("startup script", startupScript),
    KV_FLAG("exit on hangup", exitOnHangup),
    {"working directory", workingDirectoryOption},
    KV_TEXT("auto zmodem string", autoZmodemString),
    KV_FLAG("zmodem date", zmodemCompareDates),
    KV_FLAG("zmodem rename", zmodemRenameDuplicates),
    {"scroll size", scrollSize},
    KV_FLAG("zmodem variable", zmodemVariableHeaders),
    {"keymap", keymap},
    KV_FLAG("prompt on hangup", promptOnHangup),
    KV_FLAG("prompt to save screen size", promptSaveScreenSize),
    KV_FLAG("prompt to save setup", promptSaveSetup),
    KV_FLAG("prompt on capture", promptOverwriteCapture),
    KV_FLAG("close device", closeDeviceWhenIdle),
};

#undef KV_FLAG
#undef KV_TEXT
#undef KV_DIR

// The keyword the text begins with: the first in table order, except that a
// longer keyword beginning with it wins ("macro10" over "macro1").
const Option* findOption(const char* text) {
    const Option* found = nullptr;
    for (const Option& o : kOptions) {
        std::size_t n = std::strlen(o.keyword);
        bool first = &o == &kOptions[0];  // "device" is compared with exact letter case
        bool match = first ? std::strncmp(text, o.keyword, n) == 0 : ::strncasecmp(text, o.keyword, n) == 0;
        // For "macro10=x", "macro1" matches first with length 6, then "macro10" replaces it with
        // length 7. Only the start of the text is compared, so "baud rate=9600" finds "baud".
        if (match && (!found || n > std::strlen(found->keyword))) found = &o;
    }
    return found;
}

}  // namespace

int colourIndex(const char* name) {
    // The position in this list is the colour value that gets stored, for example 9 for "light
    // blue", so the order must not change.
    static const char* const kNames[16] = {
        "black", "blue", "green", "cyan", "red", "magenta", "brown", "white",
        "dark grey", "light blue", "light green", "light cyan", "light red", "pink", "yellow", "bright white",
    };
    for (int i = 0; i < 16; ++i)
        if (::strcasecmp(name, kNames[i]) == 0) return i;
    return -1;
}

void applyOption(const char* text) {
    if (!text) return;
    // The first '=' divides the text, so a value may contain more of them: "initialization
    // string=ATS0=1" passes on "ATS0=1". Only blanks before the value are skipped; trailing ones
    // stay, and "dtr=ON " with a blank at the end changes nothing.
    const char* eq = std::strchr(text, '=');
    if (!eq) return;
    const char* value = eq + 1;
    while (*value == ' ') ++value;
    const Option* o = findOption(text);
    if (o) o->action(value);
}

}  // namespace kv

// The global setup record and the defaults of a new setup file.
#include "config/Setup.h"

#include <cstring>

namespace kv {

bool setupModified = false;
bool setupRewritten = false;
std::string setupFileName = "setup.dat";
std::string setupProblem;

// The rest of the field is zeroed, not just one byte, so no remains of a longer earlier text stay
// in the record that is saved byte for byte. In a 12-byte field at most 11 characters are kept.
void setText(char* field, std::size_t size, const std::string& text) {
    // Without this test size - 1 would wrap to a huge length.
    if (size == 0) return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

void setDirectoryText(char* field, std::size_t size, const std::string& directory) {
    // An empty text must not gain a '/', which would turn "no directory" into the root directory.
    if (directory.empty() || directory.back() == '/') setText(field, size, directory);
    else setText(field, size, directory + "/");
}

std::string getText(const char* field, std::size_t size) {
    // The search is bounded by the field, so a field filled to its last byte without a NUL yields
    // all its size characters instead of reading into the next field.
    const void* nul = std::memchr(field, 0, size);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return std::string(field, n);
}

namespace {

// Counts by hand because std::strlen cannot be used in constant evaluation, which defaultSetup
// needs.
constexpr std::size_t textLength(const char* t) {
    std::size_t n = 0;
    while (t[n]) ++n;
    return n;
}

// Fills a text field at compile time or run time alike.
template <std::size_t N> constexpr void put(char (&field)[N], const char* text, std::size_t n) {
    // Keeps the last byte for the NUL; every byte from n on becomes zero, and text is not read
    // past n.
    if (n > N - 1) n = N - 1;
    for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : 0;
}
template <std::size_t N> constexpr void put(char (&field)[N], const char* text) { put(field, text, textLength(text)); }
// A directory below another: head (n characters) followed by tail.
template <std::size_t N> constexpr void putBelow(char (&field)[N], const char* head, std::size_t n, const char* tail) {
    put(field, head, n);
    // Continues where the head really ended after cutting. A head of N - 1 or more characters
    // leaves no room, so none of the tail is added. The closing NUL is already there, since put
    // zeroed the rest of the field.
    std::size_t at = n > N - 1 ? N - 1 : n;
    for (std::size_t i = 0; tail[i] && at < N - 1; ++i) field[at++] = tail[i];
}

// Shared by defaultSetup at compile time and setSetupDefaults at run time, so both give the same
// values. It must therefore stay usable in constant evaluation, which is why the directory comes
// as pointer and length and texts go through put rather than setText.
constexpr void applyDefaults(Setup& s, const char* wd, std::size_t wdLength) {
    put(s.deviceName, "COM1");
    s.flowControl = 0;
    s.dtrHangup = 0;
    s.indFileCrlf = 0;
    s.stopBits = 1;
    s.dataBits = 8;
    s.parity = 'N';
    put(s.initString, "AT&D2&C1V1X4Q0E1S7=60M1");
    s.carrierWaitSeconds = 60;
    s.redialPauseMs = 3000;
    // The "^M" here and in the dial suffixes is stored as two characters, a caret and an M, unlike
    // the real carriage return in autoZmodemString.
    put(s.hangupString, "+++~~~~ATH^M");
    s.autoZmodem = 1;
    s.zmodemResume = 1;
    s.zmodemCrc32 = 1;
    // Downloads get their own directory, so nothing received lands among the program's files.
    putBelow(s.downloadPath, wd, wdLength, "download/");
    s.hideWhileDialing = 1;
    s.hideDuringTransfer = 1;
    s.autoVerticalScroll = 1;
    s.autoHorizontalScroll = 0;
    s.retainDialDialogPos = 0;
    s.retainTransferDialogPos = 0;
    s.soundOn = 1;
    s.monitorDcd = 1;
    s.ansiPageLength = 25;
    s.emulation = EMULATION_ANSI;
    s.backspaceSendsBs = 0;
    s.keypadApplication = 1;
    // Must agree with the two colours that follow: background 0 × 16 + foreground 7 = 7.
    s.textAttribute = 7;
    s.foregroundColor = 7;
    s.backgroundColor = 0;
    s.showScriptDialog = 1;
    s.localEcho = 0;
    s.importDelayMs = 1000;
    s.callLogging = 0;
    // The loop variable has to be a reference: put needs the array itself, to know its size and to
    // change the record.
    for (auto& p : s.dialPrefix) put(p, "ATDT");
    for (auto& p : s.dialSuffix) put(p, "^M");
    s.crlfForLf = 0;
    s.lineWrap = 1;
    s.originRelative = 0;
    s.insertMode = 0;
    s.cursorVisible = 1;
    s.lastColumn = 79;
    s.ignoreAnsiColor = 0;
    s.arrowKeysAnsi = 1;  // hosts read ANSI arrows; a stored setup keeps its own value
    s.stripAnsiCapture = 1;
    for (auto& m : s.macroText) put(m, "");
    put(s.dialDirectoryFile, "kavrix.fon");
    put(s.scriptPath, wd, wdLength);
    put(s.capturePath, wd, wdLength);
    s.fontIndex = 0xFFFF;
    s.dialSortOrder = 0;
    s.showDialMessageBox = 0;
    s.chatMode = 0;
    s.autoCisB = 1;
    s.cisBRecovery = 1;
    s.dialAutoSelectedAtStart = 0;
    // Four characters and the NUL fill this 5-byte field exactly; a longer version text would be
    // cut.
    put(s.version, "2.33");
    s.kermitEol = 13;
    s.kermitQuote = '#';
    s.kermitPadChar = 0;
    s.kermitPadCount = 0;
    s.kermitForce8Bit = 0;
    s.uartFifo = 1;
    s.waitForeChars = 10;
    s.openRetries = 0;
    s.openRetrySeconds = 60;
    s.statusLine = 1;
    s.firstWarningMinutes = 30;
    s.secondWarningMinutes = 60;
    s.indFileBinary = 1;
    s.indFileAscii = 0;
    s.baudRate = 1200;
    put(s.startupScript, "startup.scr");
    s.exitOnHangup = 0;
    put(s.uploadPath, wd, wdLength);
    put(s.autoZmodemString, "rz\r");
    s.zmodemCompareDates = 1;
    s.zmodemRenameDuplicates = 0;
    // 16 blocks of 4096 bytes make 65536 bytes of scroll-back.
    s.extScrollBlocks = 16;
    // Index 104 (2347 - 2243) is the first byte of the face name; zero there makes the name empty
    // while the other 167 bytes stay as they are.
    s.extScrollFontDialog[EXT_SCROLL_FACE_NAME] = 0;
    s.extScrollTextColor = -3;
    s.extScrollBackColor = 0;
    s.zmodemVariableHeaders = 0;
    const char* const macroNames[10] = {"Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5",
                                        "Macro 6", "Macro 7", "Macro 8", "Macro 9", "Macro 10"};
    for (int i = 0; i < 10; ++i) put(s.macroName[i], macroNames[i]);
    put(s.modemName, "Hayes 2400");
    s.umlautFilter = 0;
    put(s.keyMapTty, "tty.map");
    put(s.keyMapAnsi, "ansi.map");
    put(s.keyMapVt100, "vt100.map");
    put(s.keyMapVt220, "vt220.map");
    put(s.popupMenuFile, "Kavrix.men");
    s.phoneRate = 0.23f;
    s.vtPageLength = 25;
    put(s.printDevice, "PRN");
    s.promptOnHangup = 1;
    s.promptSaveScreenSize = 1;
    s.promptSaveSetup = 1;
    s.promptOverwriteCapture = 1;
    s.closeDeviceWhenIdle = 0;
    s.escapeControlChars = 0;
    s.viewGifDuringTransfer = 1;
    s.queueDialOnHangup = 1;
    s.multimediaSounds = 0;
    put(s.soundIncoming, "");
    put(s.soundConnect, "");
    put(s.soundBusy, "");
    put(s.soundNoDcd, "");
    put(s.soundTransferComplete, "");
    put(s.soundTransferAborted, "");
    s.saveExtScroll = 0;
    s.saveScreen = 1;
}

}  // namespace

// Expects wd to end in '/': "/home/u/" gives the download directory "/home/u/download/", but
// "/home/u" would give "/home/udownload/".
void setSetupDefaults(Setup& s, const std::string& wd) { applyDefaults(s, wd.c_str(), wd.size()); }

namespace {
// Defaults with "./" as working directory, fixed at compile time so the record
// is valid before any other initialiser runs; start-up sets the real
// directories and loads the file.
constexpr Setup defaultSetup() {
    // The braces zero the whole record first, so what applyDefaults leaves alone, such as the font
    // cell size and the reserved areas, starts as 0.
    Setup s{};
    applyDefaults(s, "./", 2);
    return s;
}
}  // namespace

// constinit makes the build fail if the value could no longer be computed at compile time, yet
// leaves the record changeable at run time, which constexpr would not.
constinit Setup setup = defaultSetup();

}  // namespace kv

// The global setup record and the defaults of a new setup file.
#include "config/Setup.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace kv {

bool setupModified = false;
bool setupRewritten = false;
std::string setupFileName = "setup.dat";

void setText(char* field, std::size_t size, const std::string& text) {
    if (size == 0) return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

std::string getText(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, 0, size);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return std::string(field, n);
}

void setSetupDefaults(Setup& s, const std::string& wd) {
    setText(s.deviceName, "COM1");
    s.flowControl = 0;
    s.dtrHangup = 0;
    s.indFileCrlf = 0;
    s.stopBits = 1;
    s.dataBits = 8;
    s.parity = 'N';
    setText(s.initString, "AT&D2&C1V1X4Q0E1S7=60M1");
    s.carrierWaitSeconds = 60;
    s.redialPauseMs = 3000;
    setText(s.hangupString, "+++~~~~ATH^M");
    s.autoZmodem = 1;
    s.zmodemResume = 1;
    s.zmodemCrc32 = 1;
    setText(s.downloadPath, wd);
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
    s.textAttribute = 7;
    s.foregroundColor = 7;
    s.backgroundColor = 0;
    s.showScriptDialog = 1;
    s.localEcho = 0;
    s.importDelayMs = 1000;
    s.callLogging = 0;
    for (auto& p : s.dialPrefix) setText(p, "ATDT");
    for (auto& p : s.dialSuffix) setText(p, "^M");
    s.crlfForLf = 0;
    s.lineWrap = 0;
    s.originRelative = 0;
    s.insertMode = 0;
    s.cursorVisible = 1;
    s.lastColumn = 79;
    s.ignoreAnsiColor = 0;
    s.arrowKeysAnsi = 0;
    s.stripAnsiCapture = 1;
    for (auto& m : s.macroText) setText(m, "");
    setText(s.dialDirectoryFile, "kavrix.fon");
    setText(s.scriptPath, wd);
    setText(s.capturePath, wd);
    s.fontIndex = 0xFFFF;
    s.dialSortOrder = 0;
    s.showDialMessageBox = 0;
    s.chatMode = 0;
    s.autoCisB = 1;
    s.cisBRecovery = 1;
    s.dialAutoSelectedAtStart = 0;
    setText(s.version, SETUP_VERSION);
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
    setText(s.startupScript, "startup.scr");
    s.exitOnHangup = 0;
    setText(s.uploadPath, wd);
    setText(s.autoZmodemString, "rz\r");
    s.zmodemCompareDates = 1;
    s.zmodemRenameDuplicates = 0;
    s.extScrollBlocks = 16;
    s.extScrollFontDialog[EXT_SCROLL_FACE_NAME] = 0;
    s.extScrollTextColor = -3;
    s.extScrollBackColor = 0;
    s.zmodemVariableHeaders = 0;
    for (int i = 0; i < 10; ++i) setText(s.macroName[i], "Macro " + std::to_string(i + 1));
    setText(s.modemName, "Hayes 2400");
    s.umlautFilter = 0;
    setText(s.keyMapTty, "tty.map");
    setText(s.keyMapAnsi, "ansi.map");
    setText(s.keyMapVt100, "vt100.map");
    setText(s.keyMapVt220, "vt220.map");
    setText(s.popupMenuFile, "Kavrix.men");
    s.phoneRate = 0.23f;
    s.vtPageLength = 25;
    setText(s.printDevice, "PRN");
    s.promptOnHangup = 1;
    s.promptSaveScreenSize = 1;
    s.promptSaveSetup = 1;
    s.promptOverwriteCapture = 1;
    s.closeDeviceWhenIdle = 0;
    s.escapeControlChars = 0;
    s.viewGifDuringTransfer = 1;
    s.queueDialOnHangup = 1;
    s.multimediaSounds = 0;
    setText(s.soundIncoming, "");
    setText(s.soundConnect, "");
    setText(s.soundBusy, "");
    setText(s.soundNoDcd, "");
    setText(s.soundTransferComplete, "");
    setText(s.soundTransferAborted, "");
    s.saveExtScroll = 0;
    s.saveScreen = 1;
}

namespace {
// The process's current directory with a trailing '/', or "./" when unknown.
std::string currentDirectory() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "./";
    std::string d = buf;
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

Setup defaultSetup() {
    Setup s;
    std::memset(&s, 0, sizeof s);
    setSetupDefaults(s, currentDirectory());
    return s;
}
}  // namespace

Setup setup = defaultSetup();

}  // namespace kv

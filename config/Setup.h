// The program's settings: one fixed binary record of 7000 bytes kept byte for
// byte at the start of the setup file, followed there by five 36-byte window
// slots. Every subsystem reads and writes the fields of the one global `setup`.
//
// The record is packed: multi-byte fields are often misaligned. Read and
// assign them by value (auto rate = setup.baudRate;); taking their address is
// refused by the compiler, and a const reference binds to a copy. Text
// fields are NUL-terminated; the size includes the NUL. Directory texts end
// in '/'. Inside a GoogleTest fixture write kv::Setup: the bare name Setup
// collides with testing::Test::Setup.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

#pragma pack(push, 1)
struct __attribute__((packed)) Setup {
    char deviceName[12];  // communications device
    std::uint8_t flowControl;  // bit 0 (1): XON/XOFF; bit 1 (2): hardware (RTS/CTS)
    std::uint8_t dtrHangup;  // hang up by dropping DTR
    std::uint16_t indFileCrlf;  // IND$FILE "CRLF" option
    std::uint16_t stopBits;  // 1, 2, or 3 meaning 1.5
    std::uint16_t dataBits;  // 5 to 8
    char parity;  // 'N', 'O', 'E', 'M' or 'S'
    char initString[128];  // modem initialisation string
    std::uint16_t carrierWaitSeconds;  // seconds to wait for carrier after dialing
    std::uint16_t redialPauseMs;  // pause before redial, milliseconds (entered in whole seconds, at most 64)
    char hangupString[40];  // modem hangup string
    std::uint8_t autoZmodem;  // start a ZMODEM download when the trigger string arrives
    std::uint8_t zmodemResume;  // ZMODEM crash recovery
    std::uint8_t zmodemCrc32;  // 1: ZMODEM CRC-32; 0: CRC-16
    char downloadPath[255];  // download directory
    std::uint8_t hideWhileDialing;  // hide the main window while dialing
    std::uint8_t hideDuringTransfer;  // hide the main window during a file transfer
    std::uint8_t autoVerticalScroll;
    std::uint8_t autoHorizontalScroll;
    std::uint8_t retainDialDialogPos;  // restore the dialing dialog at window slot 3
    std::uint8_t retainTransferDialogPos;  // restore the transfer dialog at window slot 4
    std::uint8_t soundOn;  // beeps and alarms allowed
    std::uint8_t monitorDcd;  // watch the carrier-detect line
    std::uint16_t ansiPageLength;  // ANSI page length in lines
    std::uint16_t emulation;  // 162 TTY, 174 ANSI, 161 VT100, 145 VT220
    std::uint16_t backspaceSendsBs;  // 1: the Backspace key sends 0x08; 0: it sends DEL (0x7F)
    std::uint16_t keypadApplication;  // 1 while the keypad sends the VT application sequences, 0 in numeric mode; kept in step with Num Lock (0 while Num Lock is on)
    std::uint8_t textAttribute;  // default cell attribute, background × 16 + foreground
    std::uint16_t foregroundColor;  // colour index 0 to 15
    std::uint16_t backgroundColor;  // colour index 0 to 15
    std::uint8_t showScriptDialog;  // show the script dialog while a script runs
    std::uint8_t localEcho;
    std::uint32_t importDelayMs;  // "Import File delay (msec)"
    std::uint8_t callLogging;  // write the call log
    char dialPrefix[3][40];  // dial prefixes 1 to 3
    char dialSuffix[3][40];  // dial suffixes 1 to 3
    std::uint16_t crlfForLf;  // VT: translate CR/LF for LF
    std::uint16_t lineWrap;  // VT: line wrap
    std::uint16_t originRelative;  // VT: screen origin relative
    std::uint16_t insertMode;  // VT: insert mode
    std::uint16_t cursorVisible;  // VT: cursor visible
    std::uint16_t lastColumn;  // 79 for 80 columns, 131 for 132 columns
    std::uint16_t ignoreAnsiColor;  // ignore ANSI colour changes
    std::uint16_t arrowKeysAnsi;  // arrow keys send ANSI commands
    std::uint16_t stripAnsiCapture;  // strip ANSI sequences from the capture file
    char macroText[10][50];  // keyboard macros Alt-1 … Alt-0
    char dialDirectoryFile[80];  // dialing directory file name (in the working directory)
    char scriptPath[255];  // script directory
    char capturePath[255];  // capture directory
    std::uint16_t fontIndex;  // chosen terminal font size, 0xFFFF: not chosen yet
    std::uint16_t dialSortOrder;  // sort key × 2, plus 1 for descending
    std::uint16_t showDialMessageBox;  // announce a connection in a message box
    std::uint16_t chatMode;
    std::uint8_t autoCisB;  // automatic CompuServe B transfers
    std::uint8_t cisBRecovery;  // CompuServe B file recovery
    std::uint16_t dialAutoSelectedAtStart;  // dial the automatically selected entries at start-up
    char version[5];  // version of the layout
    std::uint8_t kermitEol;  // Kermit end-of-line character
    std::uint8_t kermitQuote;  // Kermit control quote character
    std::uint8_t kermitPadChar;  // Kermit pad character
    std::uint16_t kermitPadCount;  // Kermit number of pad characters
    std::uint16_t kermitForce8Bit;  // Kermit: force 8-bit transfer
    std::uint16_t uartFifo;  // use the serial chip's buffering; no dialog changes it
    std::uint16_t fontCellWidth;  // cell width of the chosen terminal font, pixels
    std::uint16_t fontCellHeight;  // cell height of the chosen terminal font, pixels
    std::uint16_t waitForeChars;  // script generator: characters per wait
    std::uint16_t openRetries;  // device open error retries
    std::uint16_t openRetrySeconds;  // seconds between retries, at most 65
    std::uint16_t reserved1863;
    std::uint16_t statusLine;  // show the status line
    std::uint16_t firstWarningMinutes;  // connect time of the first warning, minutes
    std::uint16_t secondWarningMinutes;  // connect time of the second warning, minutes
    std::uint16_t indFileBinary;  // IND$FILE "Binary" option
    std::uint16_t indFileAscii;  // IND$FILE "Ascii" option
    std::uint32_t baudRate;  // default bit rate
    char startupScript[80];  // script run at start-up
    std::uint16_t exitOnHangup;  // end the program when the carrier drops
    char uploadPath[255];  // upload directory
    char autoZmodemString[21];  // auto ZMODEM trigger string
    std::uint8_t zmodemCompareDates;  // ZMODEM: compare file dates
    std::uint8_t zmodemRenameDuplicates;  // 1: rename duplicate files; 0: overwrite
    std::uint32_t extScrollBlocks;  // extended scroll-back size in units of 4096 bytes
    std::uint8_t extScrollFontDialog[168];  // font-dialog record; font attributes at record offset 2339, face name at 2347
    std::int32_t extScrollTextColor;  // window-system colour index, −3 = default
    std::int32_t extScrollBackColor;  // window-system colour index
    std::uint8_t zmodemVariableHeaders;
    char macroName[10][50];  // names of the ten macros
    char modemName[50];  // selected modem
    std::uint8_t umlautFilter;  // German umlaut filter
    char keyMapTty[80];  // key map file for TTY
    char keyMapAnsi[80];  // key map file for ANSI
    char keyMapVt100[80];  // key map file for VT100
    char keyMapVt220[80];  // key map file for VT220
    char popupMenuFile[80];  // popup menu file
    float phoneRate;  // default phone rate for new dialing entries
    std::uint16_t vtPageLength;  // VT page length in lines
    char printDevice[35];  // printer device
    std::uint8_t promptOnHangup;  // ask before exiting while connected
    std::uint8_t promptSaveScreenSize;  // ask to save the window size at exit
    std::uint8_t promptSaveSetup;  // ask to save a changed setup at exit
    std::uint8_t promptOverwriteCapture;  // ask before overwriting a capture file
    std::uint8_t closeDeviceWhenIdle;  // close the device when not in use
    std::uint16_t escapeControlChars;  // ZMODEM: escape control characters
    std::uint8_t viewGifDuringTransfer;
    std::uint8_t queueDialOnHangup;
    std::uint8_t multimediaSounds;  // use sound files
    char soundIncoming[255];  // sound file: incoming beep
    char soundConnect[255];  // sound file: connect
    char soundBusy[255];  // sound file: busy
    char soundNoDcd[255];  // sound file: no carrier
    char soundTransferComplete[255];  // sound file: transfer complete
    char soundTransferAborted[255];  // sound file: transfer aborted
    std::uint8_t reserved4952[4];  // not used; left as read
    std::uint8_t saveExtScroll;  // save and restore the extended scroll-back contents
    std::uint8_t saveScreen;  // save and restore the screen contents
    std::uint8_t reserved4958[2042];
};
#pragma pack(pop)

// One stored window position (36 bytes, every field 4-byte aligned): the
// window-system position record.
struct WindowSlot {
    std::uint32_t flags;  // SWP_MINIMIZE, SWP_MAXIMIZE, SWP_RESTORE
    std::int32_t cy;      // a slot is present when cy is not zero
    std::int32_t cx;
    std::int32_t y;       // pixels from the bottom of the desktop
    std::int32_t x;
    std::uint32_t hwndInsertBehind;  // stored as given, never used on reading
    std::uint32_t hwnd;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
};

static_assert(std::endian::native == std::endian::little, "the setup file is little-endian");
static_assert(sizeof(Setup) == 7000);
static_assert(sizeof(WindowSlot) == 36);
static_assert(offsetof(Setup, deviceName) == 0);
static_assert(offsetof(Setup, flowControl) == 12);
static_assert(offsetof(Setup, dtrHangup) == 13);
static_assert(offsetof(Setup, indFileCrlf) == 14);
static_assert(offsetof(Setup, stopBits) == 16);
static_assert(offsetof(Setup, dataBits) == 18);
static_assert(offsetof(Setup, parity) == 20);
static_assert(offsetof(Setup, initString) == 21);
static_assert(offsetof(Setup, carrierWaitSeconds) == 149);
static_assert(offsetof(Setup, redialPauseMs) == 151);
static_assert(offsetof(Setup, hangupString) == 153);
static_assert(offsetof(Setup, autoZmodem) == 193);
static_assert(offsetof(Setup, zmodemResume) == 194);
static_assert(offsetof(Setup, zmodemCrc32) == 195);
static_assert(offsetof(Setup, downloadPath) == 196);
static_assert(offsetof(Setup, hideWhileDialing) == 451);
static_assert(offsetof(Setup, hideDuringTransfer) == 452);
static_assert(offsetof(Setup, autoVerticalScroll) == 453);
static_assert(offsetof(Setup, autoHorizontalScroll) == 454);
static_assert(offsetof(Setup, retainDialDialogPos) == 455);
static_assert(offsetof(Setup, retainTransferDialogPos) == 456);
static_assert(offsetof(Setup, soundOn) == 457);
static_assert(offsetof(Setup, monitorDcd) == 458);
static_assert(offsetof(Setup, ansiPageLength) == 459);
static_assert(offsetof(Setup, emulation) == 461);
static_assert(offsetof(Setup, backspaceSendsBs) == 463);
static_assert(offsetof(Setup, keypadApplication) == 465);
static_assert(offsetof(Setup, textAttribute) == 467);
static_assert(offsetof(Setup, foregroundColor) == 468);
static_assert(offsetof(Setup, backgroundColor) == 470);
static_assert(offsetof(Setup, showScriptDialog) == 472);
static_assert(offsetof(Setup, localEcho) == 473);
static_assert(offsetof(Setup, importDelayMs) == 474);
static_assert(offsetof(Setup, callLogging) == 478);
static_assert(offsetof(Setup, dialPrefix) == 479);
static_assert(offsetof(Setup, dialSuffix) == 599);
static_assert(offsetof(Setup, crlfForLf) == 719);
static_assert(offsetof(Setup, lineWrap) == 721);
static_assert(offsetof(Setup, originRelative) == 723);
static_assert(offsetof(Setup, insertMode) == 725);
static_assert(offsetof(Setup, cursorVisible) == 727);
static_assert(offsetof(Setup, lastColumn) == 729);
static_assert(offsetof(Setup, ignoreAnsiColor) == 731);
static_assert(offsetof(Setup, arrowKeysAnsi) == 733);
static_assert(offsetof(Setup, stripAnsiCapture) == 735);
static_assert(offsetof(Setup, macroText) == 737);
static_assert(offsetof(Setup, dialDirectoryFile) == 1237);
static_assert(offsetof(Setup, scriptPath) == 1317);
static_assert(offsetof(Setup, capturePath) == 1572);
static_assert(offsetof(Setup, fontIndex) == 1827);
static_assert(offsetof(Setup, dialSortOrder) == 1829);
static_assert(offsetof(Setup, showDialMessageBox) == 1831);
static_assert(offsetof(Setup, chatMode) == 1833);
static_assert(offsetof(Setup, autoCisB) == 1835);
static_assert(offsetof(Setup, cisBRecovery) == 1836);
static_assert(offsetof(Setup, dialAutoSelectedAtStart) == 1837);
static_assert(offsetof(Setup, version) == 1839);
static_assert(offsetof(Setup, kermitEol) == 1844);
static_assert(offsetof(Setup, kermitQuote) == 1845);
static_assert(offsetof(Setup, kermitPadChar) == 1846);
static_assert(offsetof(Setup, kermitPadCount) == 1847);
static_assert(offsetof(Setup, kermitForce8Bit) == 1849);
static_assert(offsetof(Setup, uartFifo) == 1851);
static_assert(offsetof(Setup, fontCellWidth) == 1853);
static_assert(offsetof(Setup, fontCellHeight) == 1855);
static_assert(offsetof(Setup, waitForeChars) == 1857);
static_assert(offsetof(Setup, openRetries) == 1859);
static_assert(offsetof(Setup, openRetrySeconds) == 1861);
static_assert(offsetof(Setup, reserved1863) == 1863);
static_assert(offsetof(Setup, statusLine) == 1865);
static_assert(offsetof(Setup, firstWarningMinutes) == 1867);
static_assert(offsetof(Setup, secondWarningMinutes) == 1869);
static_assert(offsetof(Setup, indFileBinary) == 1871);
static_assert(offsetof(Setup, indFileAscii) == 1873);
static_assert(offsetof(Setup, baudRate) == 1875);
static_assert(offsetof(Setup, startupScript) == 1879);
static_assert(offsetof(Setup, exitOnHangup) == 1959);
static_assert(offsetof(Setup, uploadPath) == 1961);
static_assert(offsetof(Setup, autoZmodemString) == 2216);
static_assert(offsetof(Setup, zmodemCompareDates) == 2237);
static_assert(offsetof(Setup, zmodemRenameDuplicates) == 2238);
static_assert(offsetof(Setup, extScrollBlocks) == 2239);
static_assert(offsetof(Setup, extScrollFontDialog) == 2243);
static_assert(offsetof(Setup, extScrollTextColor) == 2411);
static_assert(offsetof(Setup, extScrollBackColor) == 2415);
static_assert(offsetof(Setup, zmodemVariableHeaders) == 2419);
static_assert(offsetof(Setup, macroName) == 2420);
static_assert(offsetof(Setup, modemName) == 2920);
static_assert(offsetof(Setup, umlautFilter) == 2970);
static_assert(offsetof(Setup, keyMapTty) == 2971);
static_assert(offsetof(Setup, keyMapAnsi) == 3051);
static_assert(offsetof(Setup, keyMapVt100) == 3131);
static_assert(offsetof(Setup, keyMapVt220) == 3211);
static_assert(offsetof(Setup, popupMenuFile) == 3291);
static_assert(offsetof(Setup, phoneRate) == 3371);
static_assert(offsetof(Setup, vtPageLength) == 3375);
static_assert(offsetof(Setup, printDevice) == 3377);
static_assert(offsetof(Setup, promptOnHangup) == 3412);
static_assert(offsetof(Setup, promptSaveScreenSize) == 3413);
static_assert(offsetof(Setup, promptSaveSetup) == 3414);
static_assert(offsetof(Setup, promptOverwriteCapture) == 3415);
static_assert(offsetof(Setup, closeDeviceWhenIdle) == 3416);
static_assert(offsetof(Setup, escapeControlChars) == 3417);
static_assert(offsetof(Setup, viewGifDuringTransfer) == 3419);
static_assert(offsetof(Setup, queueDialOnHangup) == 3420);
static_assert(offsetof(Setup, multimediaSounds) == 3421);
static_assert(offsetof(Setup, soundIncoming) == 3422);
static_assert(offsetof(Setup, soundConnect) == 3677);
static_assert(offsetof(Setup, soundBusy) == 3932);
static_assert(offsetof(Setup, soundNoDcd) == 4187);
static_assert(offsetof(Setup, soundTransferComplete) == 4442);
static_assert(offsetof(Setup, soundTransferAborted) == 4697);
static_assert(offsetof(Setup, reserved4952) == 4952);
static_assert(offsetof(Setup, saveExtScroll) == 4956);
static_assert(offsetof(Setup, saveScreen) == 4957);
static_assert(offsetof(Setup, reserved4958) == 4958);

// Window position flags.
constexpr std::uint32_t SWP_MINIMIZE = 0x0400;
constexpr std::uint32_t SWP_MAXIMIZE = 0x0800;
constexpr std::uint32_t SWP_RESTORE = 0x1000;

// Window slot numbers (slot k lies at 7000 + 36 * (k - 2) in the file).
constexpr int SLOT_MAIN = 2;
constexpr int SLOT_DIAL = 3;
constexpr int SLOT_TRANSFER = 4;
constexpr int SLOT_SCRIPT = 5;
constexpr int SLOT_EXT_SCROLL = 6;
constexpr long SETUP_RECORD_SIZE = 7000;
constexpr long windowSlotOffset(int slot) { return SETUP_RECORD_SIZE + 36L * (slot - 2); }

// Terminal-type codes stored in `emulation`.
constexpr std::uint16_t EMULATION_TTY = 162;
constexpr std::uint16_t EMULATION_ANSI = 174;
constexpr std::uint16_t EMULATION_VT100 = 161;
constexpr std::uint16_t EMULATION_VT220 = 145;

// Offsets inside `extScrollFontDialog`: the 56-byte font attributes and their face name.
constexpr std::size_t EXT_SCROLL_FATTRS = 2339 - 2243;
constexpr std::size_t EXT_SCROLL_FACE_NAME = 2347 - 2243;

// The record's layout version written by this program.
inline constexpr char SETUP_VERSION[] = "2.33";

// The one record, live for the whole run.
extern Setup setup;
// Set by every dialog that ends with OK and every command that changes a
// setting; cleared by every save of the record.
extern bool setupModified;
// Set when loading had to migrate or create the file; the main window's
// position is then stored into slot 2 at shutdown.
extern bool setupRewritten;
// Path of the setup file (default "setup.dat" in the working directory).
extern std::string setupFileName;
// What went wrong with the setup file in the last load or save, for the user:
// a file that could not be read or was kept as a backup, a save that failed.
// Empty when all went well; start-up shows it once and clears it.
extern std::string setupProblem;

// Fills `record` with the defaults of a new file; `wd` is the working
// directory with its trailing '/' (used for the four directory fields).
// Reserved areas, the font-dialog bytes other than the face name's first byte
// and the font cell size are left as they are.
void setSetupDefaults(Setup& record, const std::string& wd);

// Copies text into a fixed text field, cutting it to fit and NUL-terminating it.
void setText(char* field, std::size_t size, const std::string& text);
template <std::size_t N> void setText(char (&field)[N], const std::string& text) { setText(field, N, text); }
// Stores a directory text, appending '/' when it is missing (an empty text stays empty).
void setDirectoryText(char* field, std::size_t size, const std::string& directory);
template <std::size_t N> void setDirectoryText(char (&field)[N], const std::string& directory) {
    setDirectoryText(field, N, directory);
}
// Reads a fixed text field (stops at the NUL or at the field's end).
std::string getText(const char* field, std::size_t size);
template <std::size_t N> std::string getText(const char (&field)[N]) { return getText(field, N); }

// Reads the setup file into `setup`, converting older layouts and defaulting a
// missing, empty or damaged file; rewrites the file when it changed anything.
// Always leaves a valid record. Call after scriptPath, capturePath and
// uploadPath have been set to the working directory.
void loadSetup();
// Writes the 7000-byte record at offset 0 (creating the file when missing);
// returns 1 and clears setupModified, or 0 when the file cannot be opened.
int saveSetup();
// Writes window slot 2..6; returns 1, or 0 when the file cannot be opened or
// the slot number is out of range.
int saveWindowSlot(int slot, const WindowSlot& position);
// Reads window slot 2..6; returns 1 when the slot is present (cy != 0), else 0.
int loadWindowSlot(int slot, WindowSlot& position);

}  // namespace kv

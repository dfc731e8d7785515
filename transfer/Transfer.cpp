// The transfer framework's shared state and the small operations every
// protocol worker uses: progress texts, the result post, time estimates, the
// XMODEM CRC, path joining, the peer file-name rule and log lines.
#include "transfer/Transfer.h"

#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Port.h"
#include "platform/Ui.h"
#include "transfer/TransferHooks.h"

namespace kv {

// One global request and one global progress record serve the whole program, so the code here has
// room for a single transfer at a time.
TransferRequest transferRequest;
// A posted message carries just a length, so its handler reads the text from here and may see a
// newer value than the one that caused the post.
TransferProgress transferProgress;
HWND transferStatisticsWindow = 0;
HWND transferClientWindow = 0;
TransferHooks transferHooks;

// Ids outside the list pass through unchanged: 231 or 711 is both control id and protocol number,
// and 0 stays ProtocolNone.
std::uint16_t ProtocolFromControlId(std::uint16_t controlId) {
    switch (controlId) {
    case 228: return Xmodem1K;
    case 230: return YmodemG;
    case 232: return YmodemBatch;
    case 233: return XmodemCrc;
    case 234: return XmodemChecksum;
    default: return controlId;
    }
}

// Must stay the exact inverse of ProtocolFromControlId, so that Xmodem1K goes 3 to 228 and back to
// 3; a case added to one belongs in the other.
std::uint16_t ControlIdFromProtocol(std::uint16_t protocol) {
    switch (protocol) {
    case Xmodem1K: return 228;
    case YmodemG: return 230;
    case YmodemBatch: return 232;
    case XmodemCrc: return 233;
    case XmodemChecksum: return 234;
    default: return protocol;
    }
}

namespace {

// N comes from the array itself, so the text is cut to fit and the field ends in a zero byte:
// message[40] keeps at most 39 characters. Null counts as empty. The stored length is returned and
// becomes the message parameter.
template <std::size_t N>
std::size_t copyField(char (&field)[N], const char* text) {
    std::size_t n = text ? strnlen(text, N - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
    return n;
}

void postStatistics(std::uint32_t msg, std::size_t length) {
    // Copied once so that the test and the post use the same handle, even when closing the window
    // sets the global to 0 in between.
    HWND w = transferStatisticsWindow;
    if (w) mainQueue().post(w, msg, length, 0);
}

}  // namespace

void ShowTransferMessage(const char* text) {
    // The hook gets the whole text, while the progress field may hold a shortened one.
    if (transferHooks.statusShown) transferHooks.statusShown(text ? text : "");
    postStatistics(WMU_XFER_MESSAGE, copyField(transferProgress.message, text));
}

void ShowTransferFileName(const char* name) {
    postStatistics(WMU_XFER_FILENAME, copyField(transferProgress.fileName, name));
}

void ShowTransferFileSize(long size) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", size);
    postStatistics(WMU_XFER_FILESIZE, copyField(transferProgress.fileSize, text));
}

void ShowTransferFileSizeText(const char* text) {
    postStatistics(WMU_XFER_FILESIZE, copyField(transferProgress.fileSize, text));
}

void ShowTransferBytes(long bytes) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", bytes);
    postStatistics(WMU_XFER_BYTES, copyField(transferProgress.bytes, text));
}

void ShowTransferTimeLeft(int minutes, int seconds) {
    char text[32];
    // Minutes are not split into hours: 75 minutes and 5 seconds show as "75:05".
    std::snprintf(text, sizeof text, "%d:%02d", minutes, seconds);
    postStatistics(WMU_XFER_TIMELEFT, copyField(transferProgress.timeLeft, text));
}

void ShowTransferCps(long cps) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", cps);
    postStatistics(WMU_XFER_CPS, copyField(transferProgress.cps, text));
}

void ShowTransferProtocol(const char* name) {
    postStatistics(WMU_XFER_PROTOCOL, copyField(transferProgress.protocolName, name));
}

void PostTransferResult(bool success) {
    HWND w = transferStatisticsWindow;
    // The value arrives as a command id in TransferStatisticsDialog::onCommand, the same way a
    // button press does.
    if (w) mainQueue().post(w, WM_COMMAND, success ? 1 : 2, 0);
}

void EstimateTransferTime(long blocks, std::int16_t& minutes, std::int16_t& seconds) {
    // Blocks of 128 bytes per minute: (bit rate / 300) x 11, in 16-bit arithmetic.
    // Below 300 bit/s that is 0; the same rate is then worked out without the
    // early division (110 bit/s gives 4 blocks a minute), never less than 1.
    std::uint32_t baud = portSettings.baud;
    // At 2400 bit/s the rate is 8 x 11 = 88, so 100 blocks give 1 minute and 12 left over; 12 / 88
    // x 60 is cut to 8 seconds.
    std::uint16_t rate = static_cast<std::uint16_t>((baud / 300) * 11);
    if (rate == 0) rate = static_cast<std::uint16_t>(baud * 11 / 300 > 0 ? baud * 11 / 300 : 1);
    minutes = static_cast<std::int16_t>(blocks / rate);
    seconds = static_cast<std::int16_t>(static_cast<double>(blocks % rate) / rate * 60.0);
}

void ShowTransferEstimate(long blocks) {
    std::int16_t m = 0, s = 0;
    EstimateTransferTime(blocks, m, s);
    ShowTransferTimeLeft(m < 0 ? 0 : m, s < 0 ? 0 : s);
}

namespace {
// Entry i is the CRC of the single byte i, worked out bit by bit from the top with polynomial
// 0x1021. For i = 1, seven shifts reach 0x8000 and the eighth drops that bit and leaves 0x1021.
struct CrcTable {
    std::uint16_t t[256];
    CrcTable() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            t[i] = crc;
        }
    }
};
const CrcTable crcTable;
}  // namespace

// Starts from 0 and applies no final inversion, so empty input gives 0. The CRC's high byte
// combined with the next data byte picks the table entry, which replaces eight single-bit steps.
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ crcTable.t[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// Finds the length by seeking to the end, then restores the position so the caller can go on
// reading or writing where it was. Gives -1 when the position cannot be read or the end cannot be
// reached.
std::int32_t FileLength(std::FILE* stream) {
    long here = std::ftell(stream);
    if (here < 0) return -1;
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    return static_cast<std::int32_t>(end);
}

// The buffer is input and output: "/tmp/dl/" with name "a.txt" becomes "/tmp/dl/a.txt". No
// separator is added, and a result longer than size - 1 is cut.
void JoinDownloadPath(char* buffer, std::size_t size, const char* name) {
    if (!buffer || size == 0 || !name) return;
    if (name[0] == '/') {
        std::snprintf(buffer, size, "%s", name);
        return;
    }
    std::size_t used = strnlen(buffer, size - 1);
    buffer[used] = '\0';
    std::snprintf(buffer + used, size - used, "%s", name);
}

// The order matters: removing the drive part can itself leave a dot name, as "C:.." becomes "..",
// so the test for unusable names comes last. "C:\DATA\a.txt" gives "a.txt".
std::string SafePeerFileName(const std::string& name) {
    std::string base = name;
    std::size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    // A drive part ("A:name") names another place on the sender's system.
    if (base.size() >= 2 && base[1] == ':' &&
        ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z')))
        base = base.substr(2);
    for (char& c : base) {
        // Without the unsigned copy, bytes from 0x80 up would be negative where char is signed and
        // would be replaced as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    if (base.empty() || base == "." || base == "..") return std::string();
    return base;
}

// The result is for showing, not for opening files: lower-casing A to Z can change which file it
// names on a case-sensitive system.
std::string DisplayFileName(const std::string& path) {
    std::string base = path;
    std::size_t cut = base.find_last_of('/');
    if (cut != std::string::npos) base = base.substr(cut + 1);
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return base;
}

std::string LogDate() {
    // Fixed English names keep the log format the same whatever the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return text;
}

void TransferLog(const std::string& line) { LogLine(line); }

void ShowDeviceNotOpen() {
    ui().messageBox("Device error", "Device is not currently open.", MB_OK | MB_ERROR | MB_MOVEABLE, 387);
}

// The final '/' is what lets JoinDownloadPath append a name directly. The mkdir result is ignored
// because it also fails for a directory that already exists, and it makes just the last path
// component. If the working directory cannot be read, the result is empty.
std::string DownloadDirectory() {
    std::string dir = getText(setup.downloadPath);
    if (dir.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) dir = cwd;
    }
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    // A new setup's "download/" is made the first time something is received.
    if (!dir.empty()) ::mkdir(dir.c_str(), 0777);
    return dir;
}

void TransferSleep(int milliseconds) {
    if (transferHooks.sleep) {
        transferHooks.sleep(milliseconds);
        return;
    }
    struct timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // A signal can end nanosleep early; it then stores the remaining time in ts, and the loop
    // sleeps for that remainder.
    while (nanosleep(&ts, &ts) != 0) {}
}

}  // namespace kv

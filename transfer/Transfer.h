// The transfer framework: the one transfer in progress, its progress texts and
// messages, and the shared operations every protocol worker uses.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Messages.h"

namespace kv {

enum TransferProtocol : std::uint16_t {
    ProtocolNone = 0,
    XmodemChecksum = 1,
    XmodemCrc = 2,
    Xmodem1K = 3,
    YmodemBatch = 4,
    YmodemG = 5,
    CisB = 150,
    CisBAuto = 151,
    IndFile = 221,
    Kermit = 222,
    Zmodem = 231,
    Ascii = 711,
};

// Maps a protocol control id stored in a dialing entry to the protocol in force.
std::uint16_t ProtocolFromControlId(std::uint16_t controlId);
// The other way: the radio button id stored in a dialing entry for a protocol.
std::uint16_t ControlIdFromProtocol(std::uint16_t protocol);

constexpr int kMaxTransferFiles = 800;

struct TransferRequest {
    std::uint16_t protocol = 0;
    std::uint16_t presetProtocol = 0;
    std::uint8_t transferDirection = 0;  // 1 upload, 2 download
    volatile std::int16_t abortRequested = 0;
    std::string fileList[kMaxTransferFiles];
    std::uint16_t fileCount = 0;
    char transferName[256] = {};
    char hostFileName[256] = {};
};
extern TransferRequest transferRequest;

struct TransferProgress {
    char fileName[80] = {};
    char fileSize[12] = {};
    char bytes[12] = {};
    char timeLeft[12] = {};
    char cps[8] = {};
    char message[40] = {};
    char protocolName[14] = {};
};
extern TransferProgress transferProgress;

constexpr std::uint32_t WMU_AUTO_ZMODEM = WM_USER + 1;
constexpr std::uint32_t WMU_XFER_FILENAME = WM_USER + 2;
constexpr std::uint32_t WMU_XFER_FILESIZE = WM_USER + 3;
constexpr std::uint32_t WMU_XFER_MESSAGE = WM_USER + 4;
constexpr std::uint32_t WMU_XFER_CPS = WM_USER + 5;
constexpr std::uint32_t WMU_XFER_BYTES = WM_USER + 6;
constexpr std::uint32_t WMU_XFER_TIMELEFT = WM_USER + 7;
constexpr std::uint32_t WMU_XFER_PROTOCOL = WM_USER + 8;
constexpr std::uint32_t WMU_XFER_DONE = WM_USER + 16;
constexpr std::uint32_t WMU_AUTO_CISB = WM_USER + 22;

// The statistics window workers post to (0 when none: posts are dropped).
extern HWND transferStatisticsWindow;
// The main client window (the hub) that gets WMU_XFER_DONE.
extern HWND transferClientWindow;

// A ZMODEM sender began a new session while a download said goodbye (the
// goodbye took its ZRQINIT off the line): once the transfer thread is over,
// the hub gets WMU_AUTO_ZMODEM, behind WMU_XFER_DONE, and the automatic
// download starts again.
void QueueAutoZmodem();

// Progress reporting: copy the text into its field and post the matching message.
void ShowTransferMessage(const char* text);
void ShowTransferFileName(const char* name);
void ShowTransferFileSize(long size);
void ShowTransferFileSizeText(const char* text);
void ShowTransferBytes(long bytes);
void ShowTransferTimeLeft(int minutes, int seconds);
void ShowTransferCps(long cps);
void ShowTransferProtocol(const char* name);
// Ends the transfer as the worker reports it: WM_COMMAND 1 (success) or 2 (failure).
void PostTransferResult(bool success);

void EstimateTransferTime(long blocks, std::int16_t& minutes, std::int16_t& seconds);
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n);
std::int32_t FileLength(std::FILE* stream);
// POSIX form: a name starting with '/' replaces the directory, otherwise it is
// appended (directories end in '/').
void JoinDownloadPath(char* buffer, std::size_t size, const char* name);
// The file-name rule for names sent by a peer: the directory part by '/' or '\\'
// is dropped, control characters are replaced; "" "." ".." give an empty result.
std::string SafePeerFileName(const std::string& name);
void RecordTransferStats(int direction, long cps);
void SetProtocolLine(bool on);
std::int16_t ReadProtocolByte(int seconds);
// Appends a log line when the call log is active ("Transfer Complete on " ...).
void TransferLog(const std::string& line);
// "%s %s %02d %02d:%02d:%02d %4d" of the local time now.
std::string LogDate();

// GIF viewing while receiving.
void GifFeedStart(const char* path);
// Hands the block to a running viewer, then (when written) writes it to the file.
// Returns 0 when nothing had to be written or all n bytes were written, else
// non-zero (a write error or a short write).
int GifFeedWrite(std::FILE* file, const std::uint8_t* data, std::size_t n, bool written);
void GifFeedFinish();
void GifFeedAbort();

// Helpers shared by the workers.
// "Device is not currently open." titled "Device error".
void ShowDeviceNotOpen();
// The estimate for that many 128-byte blocks, negative parts raised to 0, shown.
void ShowTransferEstimate(long blocks);
// Name and extension of a path, lower-cased, as the workers show it.
std::string DisplayFileName(const std::string& path);
// The directory downloads go to: downloadPath, or the working directory when it
// is empty; always ends in '/'. Created when it does not exist yet.
std::string DownloadDirectory();
// The pauses of the protocols (tests may shorten them through transferHooks.sleep).
void TransferSleep(int milliseconds);

}  // namespace kv

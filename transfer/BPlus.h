// The CompuServe B+ transfer layer: the '+' exchange of transport parameters,
// the host's 'T' request that decides the direction, 'N' data, 'T' 'C' at the
// end, download resume ('T' 'r', refused by 'T' 'f') and failure packets. It
// reaches files and the user interface only through BPlusHooks; the program's
// hooks, BPlusInit, BPlusAnswerEnq and BPlusRun bind it to the port, the files
// and the transfer framework.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "transfer/BPlusLink.h"

namespace kv {

// The kinds the check-and-kind hook is told about.
constexpr int kBPlusKindDownload = 0;
constexpr int kBPlusKindUpload = 1;
constexpr int kBPlusKindResumed = 2;
constexpr int kBPlusKindResuming = 4;

constexpr int kBPlusIoError = -6;

struct BPlusHooks {
    BPlusLink* link = nullptr;
    bool (*cancelRequested)() = nullptr;
    void (*uploadProgress)(long n) = nullptr;
    void (*downloadProgress)(long n) = nullptr;
    void (*showMessage)(const char* text) = nullptr;
    // Shows the name; log: also write the "Downloading "/"Uploading " log line.
    void (*fileName)(const char* name, bool log) = nullptr;
    void (*fileSize)(long size) = nullptr;
    void (*checkAndKind)(int kind) = nullptr;
    // Opens the host's file name for a download; resumed tells whether an
    // existing partial file was opened to be continued. nullptr on failure.
    std::FILE* (*openForDownload)(const char* name, bool resumeAllowed, bool* resumed) = nullptr;
    std::FILE* (*openForUpload)(const char* name) = nullptr;
    int (*close)(std::FILE* file) = nullptr;
    // Up to n bytes: the count, 0 at end of file, kBPlusIoError on an error.
    int (*read)(std::FILE* file, std::uint8_t* data, int n) = nullptr;
    // The count written, or kBPlusIoError when nothing was written.
    int (*write)(std::FILE* file, const std::uint8_t* data, int n) = nullptr;
    long (*length)(std::FILE* file) = nullptr;
    void (*seekToEnd)(std::FILE* file) = nullptr;
};

// The state of the transfer in progress (the counters are cleared when the
// packet line settings are switched on).
struct BPlusTransfer {
    char direction = 0;   // 'D' or 'U' once the host's request arrived
    std::FILE* file = nullptr;
    bool resumed = false;
    bool complete = false;  // the host reported the download complete
    std::string name;     // the host's name as it came
    long bytesSent = 0;
    long bytesReceived = 0;
    unsigned sendErrors = 0;
    unsigned receiveErrors = 0;
    long fileSize = 0;
    long startTime = 0;
    bool cpsShown = false;  // a rate was shown during this transfer
};

extern BPlusLink bplusLink;
extern BPlusHooks bplusHooks;
extern BPlusTransfer bplusTransfer;

// Agrees the transport parameters with the host's '+' packet (received
// buffer, n bytes), sends this side's and waits for its acknowledgement.
// Returns 1 when the parameters are in force.
int BPlusAnswerPlus(BPlusHooks& hooks, const std::uint8_t* hostPacket, int n);
// Builds this side's 18-byte '+' packet for that host packet into out and the
// agreed values into agreed (a link whose fields are set as they would be).
void BPlusBuildPlus(const BPlusLink& link, const std::uint8_t* hostPacket, int n, std::uint8_t* out,
                    BPlusLink& agreed);
// The transfer from the host's first packet on; afterLeadIn: the first packet's
// DLE 'B' was consumed by the receive loop. 1 on success.
int BPlusTransferFile(BPlusHooks& hooks, bool afterLeadIn);
// The text that explains a failed send (may answer the host with a failure packet).
std::string BPlusFailureText(BPlusHooks& hooks);

// Program side.
// Binds the hooks, resets the link and allocates its buffers, points the
// receive loop's B+ entries here and registers the CisB / CisBAuto workers.
// Returns 0 (with everything released) when memory is short.
int BPlusInit();
// Frees the link's buffers (main-window destruction).
void BPlusRelease();
// Answers the host's ENQ: resets the link and sends DLE '+' '+' DLE '0'. The
// caller has switched the line to the packet settings.
void BPlusAnswerEnq();
// Runs the transfer on the transfer thread and reports its end. automatic:
// started by the receive loop after DLE 'B'.
std::uint16_t BPlusRun(bool automatic);
// Clears the transfer counters.
void BPlusClearCounters();

}  // namespace kv

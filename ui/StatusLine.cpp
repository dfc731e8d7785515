/*
 * Builds the texts and the warning colour of the status line and keeps the state behind them: the
 * connect clock, the hint index, a notice and a timed note. Nothing is painted here; the clock
 * tick and the setters of hint, notice and note call the installed repaint function, and the texts
 * are built when asked for. HintFieldText tries the note first, then HintText picks date, fixed
 * text, port or notice. Notice and note each have their own mutex.
 */
#include "ui/StatusLine.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/NetLine.h"

namespace kv {

std::atomic<std::uint16_t> statusHint{0};
std::int32_t connectStart = 0;
std::int32_t connectNow = 0;
std::uint16_t onlineFlag = 0;
int statusLineHeight = 0;
int reservedStatusHeight = 0;
void (*statusLineRepaint)() = nullptr;

namespace {

const char* const kHintTexts[18] = {
    "Status: OK",          "Dialing Directory",  "Hangup Telephone", "Queue Dial",
    "Capture Text",        "Cancel Capture",     "Start Log",        "Cancel Log",
    "Print Selected Text", "Print Continuous",   "Cancel Printing",  "Generate Script",
    "Cancel Generator",    "Start Script",       "Cancel Script",    "",
    "Extended Scrollback", "User Macro",
};

std::mutex noticeMutex;
std::string noticeText;

}  // namespace

// The two divisions round down separately, so this is not always two thirds: 33 gives 16 + 5 = 21,
// while 33 * 2 / 3 would be 22.
int ComputeStatusLineHeight(int cyIcon) { return cyIcon / 2 + cyIcon / 6; }

void InitStatusLine(int cyIcon) {
    statusLineHeight = ComputeStatusLineHeight(cyIcon);
    reservedStatusHeight = setup.statusLine ? statusLineHeight : 0;
}

void repaintStatusLine() {
    if (statusLineRepaint) statusLineRepaint();
}

void StartConnectClock(std::int32_t now) {
    connectStart = connectNow = now;
    onlineFlag = 1;
}

// connectNow keeps the last tick, so ConnectSeconds still gives the length of the ended call until
// the next start.
void StopConnectClock() { onlineFlag = 0; }

void ConnectClockTick(std::int32_t now) {
    if (onlineFlag) connectNow = now;
    // Repainted offline too, because the hint field may show the time of day or a note that runs
    // out.
    repaintStatusLine();
}

std::int32_t ConnectSeconds() { return connectNow - connectStart; }

std::string ConnectTimeText(float callRate) {
    std::int32_t seconds = ConnectSeconds();
    // Without this the casts to unsigned below would turn a negative time into a huge one.
    if (seconds < 0) seconds = 0;  // a clock set back while online
    unsigned hours = unsigned(seconds / 3600), minutes = unsigned(seconds % 3600 / 60), secs = unsigned(seconds % 60);
    char buf[96];
    // The cost counts the minute that has begun: 3725 seconds show as 01:02:05 and are charged as
    // 60 + 2 + 1 = 63 minutes, 6.30 at a rate of 0.10.
    std::snprintf(buf, sizeof buf, " Connect time %.2u:%.2u:%.2u $%.2f ", hours, minutes, secs,
                  double((hours * 60 + minutes + 1) * callRate));
    return buf;
}

StatusColour ConnectTimeColour() {
    std::int32_t seconds = ConnectSeconds();
    // Whole minutes only, so a limit of 60 is reached at 3600 seconds, not before. Red is tested
    // first and wins when both limits are passed.
    long total = long(seconds / 3600) * 60 + seconds % 3600 / 60;
    if (total >= long(setup.secondWarningMinutes)) return StatusColour::Red;
    if (total >= long(setup.firstWarningMinutes)) return StatusColour::Yellow;
    return StatusColour::Black;
}

std::string EmulationText(unsigned emulation) {
    switch (emulation) {
    case 162: return " TTY ";
    case 174: return " ANSI ";
    case 161: return " VT100 ";
    case 145: return " VT220 ";
    default: return " Unknown ";
    }
}

std::string ModemLinesText() {
    int bits = ModemLines();
    if (bits < 0) return "";
    std::string text = " ";
    // A line that is off gets as many dashes as its name has letters, which keeps the text 15
    // characters wide.
    for (auto [bit, name] : {std::pair{LINE_CD, "CD"}, {LINE_DSR, "DSR"}, {LINE_CTS, "CTS"}, {LINE_RI, "RI"}})
        text += (bits & bit ? std::string(name) : std::string(std::strlen(name), '-')) + " ";
    return text;
}

std::string PortHintText() {
    // A device standing for a network URL shows the URL, the far end the user
    // named (the short device name is only how the profile keeps it); line
    // settings mean something there only on a remote serial port.
    std::string device = getText(setup.deviceName);
    if (std::string url = netUrlOfDevice(device); !url.empty()) {
        NetAddress a;
        // The address is looked at only after a successful parse; a URL that does not parse is
        // shown as it is.
        if (!parseNetUrl(url, a) || a.kind != NetKind::Rfc2217) return url + " ";
        device = url;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, ":%lu,%d,%c,", static_cast<unsigned long>(setup.baudRate), int(portSettings.dataBits),
                  portSettings.parity);
    std::string text = device + buf;
    text += portSettings.stopBits == 3 ? "1.5 " : portSettings.stopBits == 2 ? "2 " : "1 ";
    return text;
}

std::string HintText(unsigned hint, std::time_t now) {
    // An unplugged device is what the user must see, whatever the hint.
    if (std::string device = DeviceStatusText(); !device.empty()) return device;
    if (hint == 0) {
        // The 24-character date form, cut after the minutes, then one blank.
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%a %b %e %H:%M ", &tm);
        return buf;
    }
    // Must come before the table lookup, since index 15 also lies inside the table.
    if (hint == 15) return PortHintText();
    if (hint < 18) return kHintTexts[hint];
    if (hint == kHintNotice) {
        // The copy for the caller is made under the lock, because another thread may be setting a
        // new notice.
        std::lock_guard<std::mutex> g(noticeMutex);
        return noticeText;
    }
    return "";
}

namespace {
std::mutex noteLock;
std::string note;
std::time_t noteSet = 0;
}  // namespace

void SetStatusNote(const std::string& text, std::time_t now) {
    {
        std::lock_guard<std::mutex> lock(noteLock);
        note = text;
        noteSet = now;
    }
    // Called after the lock is released: a repaint that asks for HintFieldText at once would
    // otherwise lock the same mutex twice.
    repaintStatusLine();
}

std::string HintFieldText(unsigned hint, std::time_t now) {
    // An unplugged device still comes first.
    if (hint == 0 && DeviceStatusText().empty()) {
        std::lock_guard<std::mutex> lock(noteLock);
        // A note set at 1000 shows from 1000 to 1299. An empty note, or a clock set back before
        // noteSet, lets the normal hint through.
        if (!note.empty() && now >= noteSet && now - noteSet < kStatusNoteSeconds) return note + " ";
    }
    return HintText(hint, now);
}

void SetStatusHint(unsigned hint) {
    if (statusHint.load() == hint) return;
    statusHint = std::uint16_t(hint);
    repaintStatusLine();
}

void SetStatusNotice(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(noticeMutex);
        // The same text is skipped only while it is on show; after another hint has replaced it,
        // it is raised again.
        if (statusHint.load() == kHintNotice && noticeText == text) return;
        noticeText = text;
    }
    // Set after the text, so a reader that sees this index does not find the previous notice.
    statusHint = std::uint16_t(kHintNotice);
    repaintStatusLine();
}

void ClearStatusNotice() {
    if (statusHint.load() == kHintNotice) SetStatusHint(0);
}

}  // namespace kv

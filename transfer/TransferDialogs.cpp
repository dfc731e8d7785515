/*
 * Lets the user choose a transfer protocol and follows a running transfer in a statistics window.
 * The protocol dialog starts from the control id stored in the connected dialing entry and leaves
 * a protocol number in chosen. OpenTransferStatistics replaces the previous window, and onInit
 * publishes the window handle before it starts the transfer thread. Workers then fill
 * transferProgress and post messages; onMessage copies the texts into controls, while showBytes
 * works out elapsed time and percent. A worker's result, the Cancel button and the system menu all
 * end in close, which raises abortRequested unless the transfer succeeded.
 */
#include "transfer/TransferDialogs.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/DialogPlacement.h"
#include "dial/DialDirectory.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"

namespace kv {

// The numbers are control ids, not protocol numbers, and are what a dialing entry stores. Order
// matters: an upload dialog takes the first nine entries, so Ind$file has to stay last to be
// offered for downloads alone.
const ProtocolButton kProtocolButtons[10] = {
    {711, "Ascii"},        {150, "CIS B"},     {222, "Kermit"},     {234, "Xmodem Chk"},
    {233, "Xmodem Crc"},   {228, "1K-Xmodem"}, {232, "Ymodem Batch"}, {230, "Ymodem G"},
    {231, "Zmodem"},       {221, "Ind$file"},
};

namespace {
constexpr int kProtocolGroup = 1;

// Gives 0 when no valid dialing entry is connected; no protocol button has that id, so none is
// marked.
int entryControlId() {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return 0;
    return dialDirectory[connectedEntry].protocol;
}
}  // namespace

ProtocolDialog::ProtocolDialog(bool download) : download_(download) {
    dialogId = download ? IDD_PROTOCOLS_DOWNLOAD : IDD_PROTOCOLS_UPLOAD;
    title = "Transfer Protocols";
    int count = download ? 10 : 9;
    for (int i = 0; i < count; ++i) {
        Control c;
        c.id = kProtocolButtons[i].controlId;
        c.type = ControlType::RadioButton;
        c.label = kProtocolButtons[i].text;
        c.group = kProtocolGroup;
        add(c);
    }
    Control save;
    save.id = IDC_SAVE_TO_DIAL_DIRECTORY;
    save.type = ControlType::CheckBox;
    save.label = "Save to Dial Directory";
    add(save);
    Control ok;
    ok.id = DID_OK;
    ok.type = ControlType::PushButton;
    ok.label = "OK";
    ok.isDefault = true;
    add(ok);
    Control cancel;
    cancel.id = DID_CANCEL;
    cancel.type = ControlType::PushButton;
    cancel.label = "Cancel";
    add(cancel);
}

// Saving is on by default, so OK also updates the dialing entry unless the user clears the box. A
// stored id that is not offered, such as 221 in an upload dialog, leaves no button marked, and OK
// then does nothing until one is picked.
void ProtocolDialog::onInit() {
    ctl(IDC_SAVE_TO_DIAL_DIRECTORY).checked = true;
    int stored = entryControlId();
    for (auto& c : controls)
        if (c.type == ControlType::RadioButton) c.checked = c.id == stored;
}

void ProtocolDialog::onCommand(int id) {
    if (id == DID_CANCEL) {
        chosen = 0;
        dismiss(DID_CANCEL);
        return;
    }
    if (id != DID_OK) return;
    int selected = 0;
    for (const auto& c : controls)
        if (c.type == ControlType::RadioButton && c.checked) selected = c.id;
    if (selected == 0) return;  // nothing chosen yet: the dialog stays open
    // The caller gets the protocol number while the entry keeps the control id: 1K-Xmodem sets
    // chosen to 3 but stores 228.
    chosen = ProtocolFromControlId(static_cast<std::uint16_t>(selected));
    // The index is tested again because the dialog also works with no connected entry; the choice
    // then applies without being saved.
    if (ctl(IDC_SAVE_TO_DIAL_DIRECTORY).checked && connectedEntry >= 0 && connectedEntry < kMaxDialEntries) {
        dialDirectory[connectedEntry].protocol = static_cast<std::uint16_t>(selected);
        writeDirectory();
    }
    dismiss(DID_OK);
}

// ---- Transfer Statistics ---------------------------------------------------

namespace {
// Kept until the next transfer replaces it; never destroyed at exit, when the
// message queue it is registered with may already be gone.
TransferStatisticsDialog* statistics = nullptr;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Case is ignored because DisplayFileName lower-cases names: a listed "Report.TXT" must match the
// worker's "report.txt".
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

Control valueControl(int id, const char* label) {
    Control c;
    c.id = id;
    c.type = ControlType::Static;
    c.label = label;
    return c;
}
}  // namespace

// A steady clock keeps elapsed and remaining time right when the system time is changed. It is a
// pointer so that another time source can be put in its place.
double (*TransferStatisticsDialog::clock)() = steadySeconds;

TransferStatisticsDialog::TransferStatisticsDialog() {
    dialogId = IDD_TRANSFER_STATISTICS;
    title = "Transfer Statistics";
    activity = true;
    Control message = valueControl(IDC_XFER_MESSAGE, "");
    message.text = "Starting Transfer";
    add(message);
    add(valueControl(IDC_XFER_FILENAME, "File Name"));
    add(valueControl(IDC_XFER_FILESIZE, "File Size"));
    add(valueControl(IDC_XFER_BYTES, "Bytes"));
    add(valueControl(IDC_XFER_ELAPSED, "Elapsed"));
    add(valueControl(IDC_XFER_TIMELEFT, "Time Remaining"));
    add(valueControl(IDC_XFER_CPS, "Char/Second"));
    add(valueControl(IDC_XFER_PROTOCOL, "Protocol"));
    Control slider;
    slider.id = IDC_XFER_SLIDER;
    slider.type = ControlType::Slider;
    // Shown as a progress bar: the percent of the file done.
    slider.minValue = 0;
    slider.maxValue = 100;
    slider.readOnly = true;
    add(slider);
    Control hide;
    hide.id = IDC_XFER_HIDE;
    hide.type = ControlType::PushButton;
    hide.label = "Hide";
    add(hide);
    Control cancel;
    cancel.id = DID_CANCEL;
    cancel.type = ControlType::PushButton;
    cancel.label = "Cancel";
    add(cancel);
}

TransferStatisticsDialog::~TransferStatisticsDialog() {
    // The queue's handler holds a pointer to this object, so a handle taken in onInit must be
    // given back before the object goes. A handle supplied by the host is left to the host.
    if (ownWindow_) mainQueue().unregisterWindow(ownWindow_);
    // Cleared only while it still names this window, so that another window's handle is not lost.
    if (transferStatisticsWindow == hwnd) transferStatisticsWindow = 0;
}

void TransferStatisticsDialog::onInit() {
    // A host that shows dialogs gives the window its handle; otherwise the
    // window takes one from the main queue so the workers' posts reach it.
    if (!hwnd) {
        ownWindow_ = mainQueue().registerWindow([this](const Message& m) { return onMessage(m); });
        hwnd = ownWindow_;
    }
    transferStatisticsWindow = hwnd;
    fileSize = 0;
    // Two starting points: openedAt_ serves the elapsed time of the whole window, fileStartAt_ the
    // rate of the current file.
    openedAt_ = fileStartAt_ = clock();
    // -1 means no byte count has been seen for this file; until one arrives, the worker's own time
    // estimate is shown.
    fileStartBytes_ = -1;
    if (setup.retainTransferDialogPos) placeFromSlot(*this, SLOT_TRANSFER);
    if (setup.hideDuringTransfer) {
        if (transferHooks.showMainFrame) transferHooks.showMainFrame(false);
        mainFrameHidden = true;
        ctl(IDC_XFER_HIDE).label = "Show";
    } else {
        ctl(IDC_XFER_HIDE).label = "Hide";
    }
    // Must stay last: the worker may post at once, and posts are dropped while
    // transferStatisticsWindow is 0. The resets above would also wipe out figures that had already
    // arrived.
    StartTransferThread();
}

MRESULT TransferStatisticsDialog::onMessage(const Message& m) {
    // Posts still queued when the window closes are ignored, so they cannot alter the final texts
    // or close it twice.
    if (dismissed) return 0;
    const TransferProgress& p = transferProgress;
    switch (m.msg) {
    case WMU_XFER_FILENAME:
        // A new file: its rate is measured from its own first figure.
        if (ctl(IDC_XFER_FILENAME).text != fullPath(p.fileName)) fileStartBytes_ = -1;
        ctl(IDC_XFER_FILENAME).text = fullPath(p.fileName);
        break;
    case WMU_XFER_FILESIZE:
        ctl(IDC_XFER_FILESIZE).text = p.fileSize;
        // A size text without leading digits gives 0, which showBytes treats as unknown: it leaves
        // out the " of" part and does not move the slider.
        fileSize = std::strtol(p.fileSize, nullptr, 10);
        break;
    case WMU_XFER_MESSAGE: ctl(IDC_XFER_MESSAGE).text = p.message; break;
    case WMU_XFER_CPS: ctl(IDC_XFER_CPS).text = p.cps; break;
    case WMU_XFER_BYTES: showBytes(std::strtol(p.bytes, nullptr, 10)); break;
    // The workers' estimate goes by the nominal bit rate, which says nothing
    // about a network line or a compressing modem: it is shown only while the
    // window has no measured rate of its own.
    case WMU_XFER_TIMELEFT:
        if (fileStartBytes_ < 0) ctl(IDC_XFER_TIMELEFT).text = p.timeLeft;
        break;
    case WMU_XFER_PROTOCOL: ctl(IDC_XFER_PROTOCOL).text = p.protocolName; break;
    // Commands and closing return directly because they call notifyChanged themselves where
    // something changed.
    case WM_COMMAND: onCommand(static_cast<int>(m.mp1)); return 0;
    case WM_CLOSE: closeFromSystemMenu(); return 0;
    default: return 0;
    }
    notifyChanged();
    return 0;
}

// With a size of 2000, a count of 500 shows "500 of 2000" and puts the slider at 25. The first
// count of a file becomes the base for its rate, and a count below that base means counting began
// again, so the base is set anew.
void TransferStatisticsDialog::showBytes(long bytes) {
    double now = clock();
    if (fileStartBytes_ < 0 || bytes < fileStartBytes_) {
        fileStartBytes_ = bytes;
        fileStartAt_ = now;
    }
    std::string text = std::to_string(bytes);
    if (fileSize > 0) text += " of " + std::to_string(fileSize);
    ctl(IDC_XFER_BYTES).text = text;
    ctl(IDC_XFER_ELAPSED).text = DurationText(static_cast<long>(now - openedAt_));
    if (fileSize > 0) {
        // The count can pass the stated size, for example when the last block is padded: 1152 of
        // 1100 gives 104, shown as 100.
        long percent = static_cast<long>(static_cast<double>(bytes) * 100.0 / static_cast<double>(fileSize));
        ctl(IDC_XFER_SLIDER).value = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    }
    long left = TimeLeftFromRate(fileStartBytes_, bytes, fileSize, now - fileStartAt_);
    // A negative result means no estimate, and the previous text stays.
    if (left >= 0) ctl(IDC_XFER_TIMELEFT).text = DurationText(left);
}

// The file a worker names, with its directory: an upload's from the list of
// files to send, a download's from the download directory.
std::string TransferStatisticsDialog::fullPath(const std::string& name) const {
    if (name.empty() || name[0] == '/') return name;
    if (transferRequest.transferDirection == 1) {
        // Workers may report just the bare name, so base names are compared; with duplicates the
        // earliest list entry is used, and a name not in the list is returned as it came.
        for (int i = 0; i < transferRequest.fileCount; ++i)
            if (sameName(baseName(transferRequest.fileList[i]), baseName(name))) return transferRequest.fileList[i];
        return name;
    }
    if (transferRequest.transferDirection == 2) {
        char path[4096];
        // DownloadDirectory also creates the directory if needed, so looking up a name here can
        // touch the disk.
        std::snprintf(path, sizeof path, "%s", DownloadDirectory().c_str());
        JoinDownloadPath(path, sizeof path, name.c_str());
        return path;
    }
    return name;
}

// Button presses and the worker's posted result both come through here, so a worker reporting
// success with 1 closes the window just as a button would. Other ids are ignored.
void TransferStatisticsDialog::onCommand(int id) {
    if (dismissed) return;
    if (id == IDC_XFER_HIDE) {
        mainFrameHidden = !mainFrameHidden;
        if (transferHooks.showMainFrame) transferHooks.showMainFrame(!mainFrameHidden);
        // The label names what the next press does, so it reads "Show" while the main frame is
        // hidden.
        ctl(IDC_XFER_HIDE).label = mainFrameHidden ? "Show" : "Hide";
        notifyChanged();
        return;
    }
    if (id == 1) close(true, false);
    else if (id == DID_CANCEL) close(false, false);
}

void TransferStatisticsDialog::closeFromSystemMenu() {
    if (!dismissed) close(false, true);
}

// Expects a window not yet dismissed; the callers test that. It raises the abort flag but does not
// wait for the worker thread, which may still be running on return.
void TransferStatisticsDialog::close(bool success, bool systemMenu) {
    if (!success) transferRequest.abortRequested = 1;
    storeInSlot(*this, SLOT_TRANSFER);
    if (setup.hideDuringTransfer && transferHooks.showMainFrame) transferHooks.showMainFrame(true);
    mainFrameHidden = false;
    bool played = false;
    if (!systemMenu && transferHooks.playSound) {
        const char* file = success ? setup.soundTransferComplete : setup.soundTransferAborted;
        // An empty file name means no sound is set, which leaves played false and the beep below
        // possible.
        if (file[0]) played = transferHooks.playSound(file);
    }
    // The beep stands in when no sound file was played, and just for success or a system menu
    // close; Cancel and a reported failure stay silent.
    if (!played && setup.soundOn && (success || systemMenu)) ui().beep(1760, 100);
    // From here on the worker's posts are dropped instead of reaching a closed window.
    if (transferStatisticsWindow == hwnd) transferStatisticsWindow = 0;
    if (transferHooks.resultShown) {
        // The worker's own result text when it gave one ("Transfer Aborted at ..."), else the outcome.
        std::string result = ctl(IDC_XFER_MESSAGE).text;
        // Searching back from position 0 tests the start of the text only. "Transfer Aborted at
        // 512" is kept, while a status such as "Sending" gives way to the outcome. With a file
        // name the result reads "Transfer Complete: /tmp/dl/a.txt".
        if (result.rfind("Transfer ", 0) != 0 || result == "Starting Transfer")
            result = success ? "Transfer Complete" : "Transfer Aborted";
        const std::string& file = ctl(IDC_XFER_FILENAME).text;
        if (!file.empty()) result += ": " + file;
        transferHooks.resultShown(result.c_str());
    }
    dismiss(success ? 1 : DID_CANCEL);
    notifyChanged();
}

// The old window is destroyed first, so references and pointers to it from earlier calls are
// invalid afterwards. The returned object belongs to this file and must not be deleted by the
// caller.
TransferStatisticsDialog& OpenTransferStatistics() {
    delete statistics;
    statistics = new TransferStatisticsDialog();
    ui().showModeless(*statistics);
    return *statistics;
}

// Null until the first transfer window is opened; later it may be a window that is already
// dismissed.
TransferStatisticsDialog* currentTransferStatistics() { return statistics; }

}  // namespace kv

// The dialogs of the transfer framework: "Transfer Protocols" (225 download,
// 266 upload) and the modeless "Transfer Statistics" window (217) that starts
// the transfer thread and shows its progress.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "config/Setup.h"
#include "platform/Dialog.h"

namespace kv {

// Control ids.
enum : int {
    IDD_PROTOCOLS_DOWNLOAD = 225,
    IDD_PROTOCOLS_UPLOAD = 266,
    IDC_SAVE_TO_DIAL_DIRECTORY = 235,
    IDD_TRANSFER_STATISTICS = 217,
    IDC_XFER_MESSAGE = 218,
    IDC_XFER_FILESIZE = 219,
    IDC_XFER_BYTES = 220,
    IDC_XFER_TIMELEFT = 221,
    IDC_XFER_CPS = 222,
    IDC_XFER_FILENAME = 223,
    IDC_XFER_PROTOCOL = 225,
    IDC_XFER_SLIDER = 275,
    IDC_XFER_HIDE = 143,
    IDC_XFER_ELAPSED = 276,
};

// Seconds still needed to reach total at the rate measured since the figures
// began (startBytes at 0 s); -1 while there is no rate to go by yet.
long TimeLeftFromRate(long startBytes, long bytes, long total, double elapsedSeconds);
// "m:ss", or "h:mm:ss" from an hour on.
std::string DurationText(long seconds);

// The radio buttons in dialog order: control id and text.
struct ProtocolButton {
    int controlId;
    const char* text;
};
extern const ProtocolButton kProtocolButtons[10];

class ProtocolDialog : public Dialog {
public:
    explicit ProtocolDialog(bool download);
    void onInit() override;
    void onCommand(int id) override;
    // The protocol chosen on OK (0 after Cancel).
    std::uint16_t chosen = 0;

private:
    bool download_;
};

class TransferStatisticsDialog : public Dialog {
public:
    TransferStatisticsDialog();
    ~TransferStatisticsDialog() override;
    void onInit() override;
    void onCommand(int id) override;
    MRESULT onMessage(const Message& m) override;
    // Closing from the system menu: as Cancel, with an alarm note instead of the sound.
    void closeFromSystemMenu();

    // Where the host should put the window (from slot 4), and where it is now
    // (the host keeps it current; stored in slot 4 when the window closes).
    long fileSize = 0;
    bool mainFrameHidden = false;
    // Seconds on a steady clock; tests replace it.
    static double (*clock)();

private:
    void close(bool success, bool systemMenu);
    void showBytes(long bytes);
    std::string fullPath(const std::string& name) const;
    double openedAt_ = 0;     // when the window opened
    double fileStartAt_ = 0;  // when the current file's first figure came
    long fileStartBytes_ = -1;
    HWND ownWindow_ = 0;
};

// Creates the statistics window, shows it (modeless) and so starts the thread.
// The window stays alive until the next transfer replaces it.
TransferStatisticsDialog& OpenTransferStatistics();
TransferStatisticsDialog* currentTransferStatistics();

}  // namespace kv

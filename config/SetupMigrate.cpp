// Conversion of setup records written by earlier versions of the program.
#include "config/SetupMigrate.h"

#include <cstring>

namespace kv {

const char* const knownSetupVersions[11] = {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11",
                                            "2.20", "2.30", "2.31", "2.32", "2.33"};

namespace {

enum : int { V109, V110, V111, V200, V201, V211, V220, V230, V231, V232, V233 };

struct TextField {
    std::size_t offset;
    std::size_t size;
};

#define KV_TEXT(f) TextField{offsetof(Setup, f), sizeof(Setup::f)}
// Every single text field of the record; the arrays of texts are handled below.
constexpr TextField textFields[] = {
    KV_TEXT(deviceName), KV_TEXT(initString), KV_TEXT(hangupString), KV_TEXT(downloadPath),
    KV_TEXT(dialDirectoryFile), KV_TEXT(scriptPath), KV_TEXT(capturePath), KV_TEXT(version),
    KV_TEXT(startupScript), KV_TEXT(uploadPath), KV_TEXT(autoZmodemString), KV_TEXT(modemName),
    KV_TEXT(keyMapTty), KV_TEXT(keyMapAnsi), KV_TEXT(keyMapVt100), KV_TEXT(keyMapVt220),
    KV_TEXT(popupMenuFile), KV_TEXT(printDevice), KV_TEXT(soundIncoming), KV_TEXT(soundConnect),
    KV_TEXT(soundBusy), KV_TEXT(soundNoDcd), KV_TEXT(soundTransferComplete),
    KV_TEXT(soundTransferAborted),
};
#undef KV_TEXT

// Ends every text of the record within its field, so no reader runs past it.
void terminateTexts(Setup& r) {
    auto* bytes = reinterpret_cast<char*>(&r);
    for (const TextField& f : textFields) bytes[f.offset + f.size - 1] = 0;
    for (auto& t : r.dialPrefix) t[sizeof t - 1] = 0;
    for (auto& t : r.dialSuffix) t[sizeof t - 1] = 0;
    for (auto& t : r.macroText) t[sizeof t - 1] = 0;
    for (auto& t : r.macroName) t[sizeof t - 1] = 0;
    // The face name of the extended scroll-back font (32 bytes).
    r.extScrollFontDialog[EXT_SCROLL_FACE_NAME + 31] = 0;
}

// Gives an older record the fields its version lacked, keeping all others.
void convertOlder(Setup& r, const Setup& d, int v) {
    if (v <= V109) {
        r.baudRate = d.baudRate;
        std::memcpy(r.startupScript, d.startupScript, sizeof r.startupScript);
    }
    if (v <= V110) r.exitOnHangup = d.exitOnHangup;
    if (v <= V111) {
        std::memcpy(r.autoZmodemString, d.autoZmodemString, sizeof r.autoZmodemString);
        r.zmodemCompareDates = d.zmodemCompareDates;
        r.zmodemRenameDuplicates = d.zmodemRenameDuplicates;
        r.extScrollBlocks = d.extScrollBlocks;
        r.extScrollFontDialog[EXT_SCROLL_FACE_NAME] = 0;
        std::memcpy(r.uploadPath, d.uploadPath, sizeof r.uploadPath);
    }
    if (v <= V200) r.carrierWaitSeconds = convertCarrierWait(r.carrierWaitSeconds);
    if (v == V200) r.zmodemVariableHeaders = d.zmodemVariableHeaders;
    if (v <= V201) {
        std::memcpy(r.macroName, d.macroName, sizeof r.macroName);
        std::memcpy(r.modemName, d.modemName, sizeof r.modemName);
        r.umlautFilter = d.umlautFilter;
    }
    if (v <= V211) {
        std::memcpy(r.keyMapTty, d.keyMapTty, sizeof r.keyMapTty);
        std::memcpy(r.keyMapAnsi, d.keyMapAnsi, sizeof r.keyMapAnsi);
        std::memcpy(r.keyMapVt100, d.keyMapVt100, sizeof r.keyMapVt100);
        std::memcpy(r.keyMapVt220, d.keyMapVt220, sizeof r.keyMapVt220);
    }
    if (v <= V220) {
        std::memcpy(r.popupMenuFile, d.popupMenuFile, sizeof r.popupMenuFile);
        r.phoneRate = d.phoneRate;
        r.vtPageLength = d.vtPageLength;
        std::memcpy(r.printDevice, d.printDevice, sizeof r.printDevice);
        r.promptOnHangup = d.promptOnHangup;
        r.promptSaveScreenSize = d.promptSaveScreenSize;
        r.promptSaveSetup = d.promptSaveSetup;
        r.promptOverwriteCapture = d.promptOverwriteCapture;
        r.closeDeviceWhenIdle = d.closeDeviceWhenIdle;
        r.escapeControlChars = d.escapeControlChars;
    }
    if (v <= V230) r.viewGifDuringTransfer = d.viewGifDuringTransfer;
    if (v <= V231) r.queueDialOnHangup = d.queueDialOnHangup;
}

}  // namespace

int setupVersionIndex(const std::string& version) {
    for (int i = 0; i < 11; ++i)
        if (version == knownSetupVersions[i]) return i;
    return -1;
}

std::uint16_t convertCarrierWait(std::uint16_t storedMs) {
    unsigned seconds = storedMs / 1000u;
    return static_cast<std::uint16_t>(seconds < 10 || seconds > 65 ? 60 : seconds);
}

bool upgradeSetupRecord(Setup& record, std::size_t bytesRead, const std::string& wd) {
    if (bytesRead > sizeof record) bytesRead = sizeof record;
    int v = setupVersionIndex(getText(record.version));
    if (v == V233 && bytesRead == sizeof record) {
        terminateTexts(record);
        return false;
    }

    Setup defaults = record;
    setSetupDefaults(defaults, wd);
    if (v < 0) {
        // Unknown or damaged: every field gets its default; setSetupDefaults
        // leaves the reserved areas, the rest of the font dialog and the font
        // cell size as they were read.
        record = defaults;
    } else {
        // A short file: what lies beyond its end takes the defaults.
        if (bytesRead < sizeof record) {
            auto* dst = reinterpret_cast<unsigned char*>(&record);
            const auto* src = reinterpret_cast<const unsigned char*>(&defaults);
            std::memcpy(dst + bytesRead, src + bytesRead, sizeof record - bytesRead);
        }
        if (v < V233) convertOlder(record, defaults, v);
    }
    setText(record.version, SETUP_VERSION);
    record.saveScreen = 1;
    record.saveExtScroll = 0;
    terminateTexts(record);
    return true;
}

}  // namespace kv

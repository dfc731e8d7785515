/*
 * Runs two dialogs over the modem profile file and the global setup. The setup dialog loads its
 * fields from setup, lets a chosen profile replace the initialization and hangup strings on
 * screen, and writes to setup on OK, where it may also reapply the line settings and send the
 * string to an open port. The configuration dialog, opened from the first, edits the profiles
 * themselves, and its Update and Delete go to the file at once. Both look a profile up by exact
 * name through a combination box whose text wins over its selected row.
 */
#include "dial/ModemDialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/Setup.h"
#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "dial/ModemDb.h"

namespace kv {

namespace {

// Cuts the text to N - 1 characters so the null always fits: 45 characters into a 40-byte field
// keep the first 39, with the null at index 39. Bytes after the null are left as they were.
template <std::size_t N> void copyField(char (&field)[N], const char* text) {
    std::size_t n = std::strlen(text);
    if (n > N - 1) n = N - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

int findItemNoCase(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (strcasecmp(items[i].c_str(), text.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

int findItem(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

// The name in a combination box: its text, or the chosen item.
std::string comboName(const Control& c) {
    if (!c.text.empty()) return c.text;
    if (c.selected >= 0 && c.selected < static_cast<int>(c.items.size())) return c.items[c.selected];
    return std::string();
}

// Empty or non-numeric text gives 0 and "12x" gives 12. A minus sign wraps, so "-1" becomes the
// largest unsigned long; callers must clamp the result before narrowing it.
unsigned long readUnsigned(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

}  // namespace

// ---- Modem Setup ----

ModemSetupDialog::ModemSetupDialog() {
    dialogId = MODEM_SETUP_DIALOG_ID;
    title = "Modem Setup";
    // This limit of 49 is repeated by the substr in ok(); change the two together.
    add({.id = MS_NAME, .type = ControlType::ComboBox, .label = "Modem", .textLimit = 49});
    add({.id = MS_INIT, .type = ControlType::Entry, .label = "Initialization string", .textLimit = 127});
    add({.id = MS_HANGUP, .type = ControlType::Entry, .label = "Hangup string", .textLimit = 39});
    add({.id = MS_CARRIER, .type = ControlType::Entry, .label = "Seconds to wait for carrier", .textLimit = 4});
    add({.id = MS_PAUSE, .type = ControlType::Entry, .label = "Pause before redial", .textLimit = 2});
    add({.id = MS_CONFIGURE, .type = ControlType::PushButton, .label = "Configure"});
    add({.id = MS_OK, .type = ControlType::PushButton, .label = "~OK", .isDefault = true});
    add({.id = MS_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
}

void ModemSetupDialog::fillList() {
    Control& list = ctl(MS_NAME);
    // With no readable profile file the list still offers one row, the name held in setup.
    if (!modemNames(list.items)) list.items = {getText(setup.modemName)};
    // Case is ignored here, unlike in the profile lookup, so the row is highlighted even when
    // setup spells the name differently; -1 means no row matches.
    list.selected = findItemNoCase(list.items, getText(setup.modemName));
}

void ModemSetupDialog::onInit() {
    fillList();
    ctl(MS_NAME).text = getText(setup.modemName);
    ctl(MS_CARRIER).text = std::to_string(static_cast<unsigned>(setup.carrierWaitSeconds));
    // Setup holds milliseconds and the field shows whole seconds: 2500 appears as 2. ok()
    // multiplies by 1000 again.
    ctl(MS_PAUSE).text = std::to_string(static_cast<unsigned>(setup.redialPauseMs) / 1000);
    ctl(MS_INIT).text = getText(setup.initString);
    ctl(MS_HANGUP).text = getText(setup.hangupString);
}

void ModemSetupDialog::onControl(int id, int notify) {
    if (id != MS_NAME) return;
    Control& list = ctl(MS_NAME);
    if (notify == NOTIFY_ENTER) {
        // A typed name selects its row only on an exact match; otherwise the previous selection
        // stays.
        int i = findItem(list.items, list.text);
        if (i >= 0) list.selected = i;
    }
    // The picked row must reach the text first, because comboName prefers the text and would
    // otherwise look up the previous name.
    if (notify == NOTIFY_SELECTED && list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
        list.text = list.items[list.selected];
    ModemRecord r;
    // A name without a profile leaves both strings as they are, so hand-typed values survive.
    if (findModem(comboName(list).c_str(), r)) {
        ctl(MS_INIT).text = r.initString;
        ctl(MS_HANGUP).text = r.hangupString;
        notifyChanged();
    }
}

void ModemSetupDialog::ok() {
    // Taken before setup.initString is overwritten below, since the comparison needs the old
    // value.
    std::string previousInit = getText(setup.initString);
    std::string name = comboName(ctl(MS_NAME)).substr(0, 49);
    setText(setup.modemName, name);
    ModemRecord r;
    // The question appears only when the profile exists and differs from setup in carrier
    // monitoring, DTR hangup or flow control. A No keeps the port options but still keeps the new
    // modem name.
    if (findModem(name.c_str(), r) &&
        (r.monitorDcd != setup.monitorDcd || r.dtrHangup != setup.dtrHangup || r.flowControl != setup.flowControl)) {
        if (ui().messageBox("Port setup incorrect for selected Modem!", "Do you wish to change the port setup?",
                            MB_YESNO | MB_ICONQUESTION, 0) == MBID_YES) {
            setup.monitorDcd = r.monitorDcd;
            setup.dtrHangup = r.dtrHangup;
            setup.flowControl = r.flowControl;
            // The line values come from setup, not the profile, which holds no speed, parity or
            // bit counts.
            portSettings.baud = setup.baudRate;
            portSettings.parity = setup.parity;
            portSettings.dataBits = static_cast<std::int16_t>(setup.dataBits);
            portSettings.stopBits = static_cast<std::int16_t>(setup.stopBits);
            ApplyLineSettings(portSettings.baud, portSettings.parity, portSettings.dataBits, portSettings.stopBits);
        }
    }
    std::string init = ctl(MS_INIT).text.substr(0, 127);
    setText(setup.initString, init);
    // Bytes go out only for a changed, non-empty string, after a Yes and with the port open.
    if (init != previousInit &&
        ui().messageBox("Modem initialization string modified!", "Do you wish to re-initialize the modem?",
                        MB_YESNO | MB_ICONQUESTION, 0) == MBID_YES &&
        !init.empty() && portOpen) {
        // The carriage return ends the command line; a modem does not execute an AT command before
        // it arrives.
        std::string bytes = init + "\r";
        PortWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    setText(setup.hangupString, ctl(MS_HANGUP).text.substr(0, 39));
    setup.carrierWaitSeconds = static_cast<std::uint16_t>(std::min(readUnsigned(ctl(MS_CARRIER).text), 65535ul));
    // Clamping before multiplying keeps the product within 16 bits: 99 becomes 64, stored as
    // 64000, while 99000 would wrap.
    setup.redialPauseMs = static_cast<std::uint16_t>(std::min(readUnsigned(ctl(MS_PAUSE).text), 64ul) * 1000);
    setupModified = true;
    dismiss(DID_OK);
}

void ModemSetupDialog::onCommand(int id) {
    if (id == MS_CONFIGURE) {
        ModemConfigDialog config;
        ui().runDialog(config);
        // Profiles may have been added or deleted in the nested dialog, so the names are read
        // again.
        ctl(MS_NAME).items.clear();
        fillList();
        notifyChanged();
    } else if (id == MS_OK) {
        ok();
    } else if (id == MS_CANCEL) {
        dismiss(DID_CANCEL);
    }
}

// ---- Modem Configuration ----

ModemConfigDialog::ModemConfigDialog() {
    dialogId = MODEM_CONFIG_DIALOG_ID;
    title = "Modem Configuration";
    // The three text limits are one below the record's 80, 128 and 40 byte fields, leaving room
    // for the null.
    add({.id = MC_NAME, .type = ControlType::ComboBox, .label = "Modem", .textLimit = 79});
    add({.id = MC_INIT, .type = ControlType::Entry, .label = "Initialization string", .textLimit = 127});
    add({.id = MC_HANGUP, .type = ControlType::Entry, .label = "Hangup string", .textLimit = 39});
    add({.id = MC_DTR, .type = ControlType::CheckBox, .label = "Use DTR for Hangup"});
    add({.id = MC_DCD, .type = ControlType::CheckBox, .label = "Monitor Data Carrier Detect"});
    add({.id = MC_HARDWARE, .type = ControlType::CheckBox, .label = "Hardware Flow Control"});
    add({.id = MC_XONXOFF, .type = ControlType::CheckBox, .label = "Xon/Xoff Flow Control"});
    add({.id = MC_UPDATE, .type = ControlType::PushButton, .label = "Update"});
    add({.id = MC_DELETE, .type = ControlType::PushButton, .label = "Delete"});
    add({.id = MC_OK, .type = ControlType::PushButton, .label = "Ok", .isDefault = true});
}

void ModemConfigDialog::fillList() {
    Control& list = ctl(MC_NAME);
    // When the names cannot be read, the rest builds a first profile from the current setup and
    // creates the file with it, so the list starts with one row.
    if (modemNames(list.items)) return;
    ModemRecord r{};
    copyField(r.modemName, setup.modemName);
    copyField(r.initString, setup.initString);
    copyField(r.hangupString, setup.hangupString);
    r.dtrHangup = setup.dtrHangup;
    r.monitorDcd = setup.monitorDcd;
    r.flowControl = setup.flowControl;
    createModemFile(r);
    list.items = {r.modemName};
    ctl(MC_DTR).checked = r.dtrHangup != 0;
}

// Text and selection must both be reset, since comboName falls back to the selected row when the
// text is empty. The rows themselves stay.
void ModemConfigDialog::clearFields() {
    ctl(MC_NAME).text.clear();
    ctl(MC_NAME).selected = -1;
    ctl(MC_INIT).text.clear();
    ctl(MC_HANGUP).text.clear();
    for (int id : {MC_DTR, MC_DCD, MC_HARDWARE, MC_XONXOFF}) ctl(id).checked = false;
}

void ModemConfigDialog::onInit() {
    fillList();
    focusId = MC_NAME;
}

void ModemConfigDialog::onControl(int id, int notify) {
    if (id != MC_NAME) return;
    Control& list = ctl(MC_NAME);
    if (notify == NOTIFY_SELECTED && list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
        list.text = list.items[list.selected];
    std::string name = comboName(list);
    if (notify == NOTIFY_ENTER) {
        int i = findItem(list.items, name);
        if (i >= 0) {
            // A known name goes on to the lookup below, which reloads its stored values.
            list.selected = i;
        } else if (!name.empty()) {
            // A new name is added to the list only; the file gains the profile when Update is
            // pressed.
            list.items.push_back(name);
            std::sort(list.items.begin(), list.items.end());
            // Searched again after sorting, because the new row may have landed anywhere.
            list.selected = findItem(list.items, name);
            ctl(MC_INIT).text = "AT";
            ctl(MC_HANGUP).text.clear();
            for (int c : {MC_DTR, MC_DCD, MC_HARDWARE, MC_XONXOFF}) ctl(c).checked = false;
            focusId = MC_INIT;
            notifyChanged();
            // Returns before the lookup so the fresh "AT" and cleared boxes stand.
            return;
        }
    }
    ModemRecord r;
    if (findModem(name.c_str(), r)) {
        ctl(MC_INIT).text = r.initString;
        ctl(MC_HANGUP).text = r.hangupString;
        ctl(MC_DTR).checked = r.dtrHangup != 0;
        ctl(MC_DCD).checked = r.monitorDcd != 0;
        ctl(MC_HARDWARE).checked = (r.flowControl & 2) != 0;
        ctl(MC_XONXOFF).checked = (r.flowControl & 1) != 0;
        notifyChanged();
    }
}

void ModemConfigDialog::onCommand(int id) {
    if (id == MC_UPDATE) {
        std::string name = comboName(ctl(MC_NAME)).substr(0, 79);
        if (name.empty()) return;
        // Zeroed because all 251 bytes are written to the file, including those behind each
        // string's null.
        ModemRecord r{};
        copyField(r.modemName, name.c_str());
        copyField(r.initString, ctl(MC_INIT).text.c_str());
        copyField(r.hangupString, ctl(MC_HANGUP).text.c_str());
        r.dtrHangup = ctl(MC_DTR).checked ? 1 : 0;
        r.monitorDcd = ctl(MC_DCD).checked ? 1 : 0;
        // Bit 0 is XON/XOFF and bit 1 hardware, so both boxes checked store 3 and hardware alone
        // stores 2; onControl tests the same bits.
        r.flowControl = static_cast<std::uint8_t>((ctl(MC_XONXOFF).checked ? 1 : 0) | (ctl(MC_HARDWARE).checked ? 2 : 0));
        storeModem(r);
    } else if (id == MC_DELETE) {
        deleteModem(comboName(ctl(MC_NAME)).c_str());
        ctl(MC_NAME).items.clear();
        // Must precede fillList, which may check the DTR box when it has to create the file.
        clearFields();
        fillList();
        focusId = MC_NAME;
        notifyChanged();
    } else if (id == MC_OK || id == DID_CANCEL) {
        // Both ways out end alike: stored changes are already in the file and cancelling does not
        // undo them, while edits without Update are dropped.
        dismiss(DID_OK);
    }
}

}  // namespace kv

// "Modem Setup" (the modem in use, its strings, carrier wait and redial pause)
// and "Modem Configuration" (the profiles of modem.dat).
#pragma once
#include "platform/Dialog.h"

namespace kv {

constexpr int MODEM_SETUP_DIALOG_ID = 195;
constexpr int MODEM_CONFIG_DIALOG_ID = 2109;

enum : int {
    MS_NAME = 196, MS_INIT, MS_HANGUP, MS_CARRIER, MS_PAUSE, MS_CONFIGURE = 205,
    MS_OK = DID_OK, MS_CANCEL = DID_CANCEL,
};
enum : int {
    MC_NAME = 2110, MC_INIT, MC_HANGUP, MC_DTR, MC_DCD, MC_HARDWARE, MC_XONXOFF,
    MC_UPDATE = 2120, MC_DELETE, MC_OK = DID_OK,
};

class ModemSetupDialog : public Dialog {
public:
    ModemSetupDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onControl(int id, int notify) override;

private:
    void fillList();
    void ok();
};

class ModemConfigDialog : public Dialog {
public:
    ModemConfigDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onControl(int id, int notify) override;

private:
    void fillList();
    void clearFields();
};

}  // namespace kv

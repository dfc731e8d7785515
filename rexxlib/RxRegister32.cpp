// init_32dll: registers the functions of the RxKvX32 library, in table order.
#include "rexxlib/RxCommon.h"

namespace {

// Both pointers refer to string literals, so an entry owns nothing and stays valid for the life of
// the library.
struct Entry {
    const char* name;   // the name scripts call
    // Plain text to the compiler: a misspelt symbol still builds, so it must match the function's
    // exported name exactly, case included.
    const char* entry;  // the exported symbol
};

// A new function needs a row here as well as its RXKV_FUNCTION definition, for instance
// GET_DIAL_MEMO with "get_dial_memo". init_32dll has no row because scripts add it themselves
// through RxFuncAdd, and its call then brings in the rest.
const Entry kFunctions[] = {
    {"setcom", "SETCOM"}, {"sendb", "SENDB"}, {"dcd", "DCD"}, {"char_avail", "CHAR_AVAIL"},
    {"read_timeout", "READ_TIMEOUT"}, {"ring_detect", "RING_DETECT"}, {"drop_dtr", "DROP_DTR"},
    {"raise_dtr", "RAISE_DTR"}, {"Wait_for", "WAIT_FOR"}, {"Wait_fore", "WAIT_FORE"}, {"Put_s", "PUT_S"},
    {"Sleep", "SLEEP"}, {"beep", "BEEP"}, {"Get_ch", "GET_CH"}, {"os2_shell", "OS2_SHELL"},
    {"get_cursor_position", "GET_CURSOR_POSITION"}, {"get_char_at", "GET_CHAR_AT"}, {"getcom", "GETCOM"},
    {"capture_on", "CAPTURE_ON"}, {"capture_off", "CAPTURE_OFF"}, {"dial", "DIAL"},
    {"change_option", "CHANGE_OPTION"}, {"xmodem_chk_send", "XMODEM_CHK_SEND"},
    {"xmodem_chk_receive", "XMODEM_CHK_RECEIVE"}, {"xmodem_send", "XMODEM_SEND"},
    {"xmodem_receive", "XMODEM_RECEIVE"}, {"xmodem_1k_send", "XMODEM_1K_SEND"},
    {"xmodem_1k_receive", "XMODEM_1K_RECEIVE"}, {"ymodem_receive", "YMODEM_RECEIVE"},
    {"ymodem_send", "YMODEM_SEND"}, {"ymodemg_receive", "YMODEMG_RECEIVE"}, {"ymodemg_send", "YMODEMG_SEND"},
    {"zmodem_receive", "ZMODEM_RECEIVE"}, {"zmodem_send", "ZMODEM_SEND"}, {"ascii_receive", "ASCII_RECEIVE"},
    {"ascii_send", "ASCII_SEND"}, {"kermit_receive", "KERMIT_RECEIVE"}, {"kermit_send", "KERMIT_SEND"},
    {"cisb_receive", "CISB_RECEIVE"}, {"cisb_send", "CISB_SEND"}, {"set_download_path", "SET_DOWNLOAD_PATH"},
    {"get_dial_memo", "GET_DIAL_MEMO"}, {"clipboard_copy", "CLIPBOARD_COPY"},
    {"clipboard_append", "CLIPBOARD_APPEND"}, {"clipboard_paste", "CLIPBOARD_PASTE"},
};
// Stops the build when a row is lost or added by accident; a deliberate change to the table must
// change 45 too.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 45);

}  // namespace

// Registration errors (a function already registered) are ignored.
RXKV_FUNCTION(INIT_32DLL) {
    (void)argc;
    (void)argv;
    // Each result is dropped, so a name registered earlier does not keep the later rows from being
    // tried, and a repeated call still answers "1".
    for (const Entry& e : kFunctions) RexxRegisterFunctionDll(e.name, "RxKvX32", e.entry);
    return rxkv::setResult(ret, "1");
}
// The spelling scripts give RxFuncAdd.
RXKV_FUNCTION(init_32dll) { return INIT_32DLL_body(argc, argv, ret); }

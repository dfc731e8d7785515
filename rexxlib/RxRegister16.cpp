// init_dll: registers the 41 functions of the RxKavrix library (no dial memo
// and no clipboard functions), in its registration order.
#include "rexxlib/RxCommon.h"

namespace {

// Pairs the name a script calls with the symbol exported by the library.
struct Entry {
    const char* name;
    const char* entry;
};

// Each second name must match, letter for letter, the name given to RXKV_FUNCTION where the
// function is defined, as the library's symbols are case-sensitive.
const Entry kFunctions[] = {
    {"setcom", "SETCOM"}, {"sendb", "SENDB"}, {"dcd", "DCD"}, {"char_avail", "CHAR_AVAIL"},
    {"read_timeout", "READ_TIMEOUT"}, {"ring_detect", "RING_DETECT"}, {"drop_dtr", "DROP_DTR"},
    {"raise_dtr", "RAISE_DTR"}, {"Wait_for", "WAIT_FOR"}, {"Wait_fore", "WAIT_FORE"}, {"Put_s", "PUT_S"},
    {"Sleep", "SLEEP"}, {"beep", "BEEP"}, {"xmodem_send", "XMODEM_SEND"}, {"xmodem_receive", "XMODEM_RECEIVE"},
    {"xmodem_1k_send", "XMODEM_1K_SEND"}, {"xmodem_1k_receive", "XMODEM_1K_RECEIVE"},
    {"ymodem_send", "YMODEM_SEND"}, {"ymodem_receive", "YMODEM_RECEIVE"}, {"ymodemg_send", "YMODEMG_SEND"},
    {"ymodemg_receive", "YMODEMG_RECEIVE"}, {"zmodem_send", "ZMODEM_SEND"}, {"zmodem_receive", "ZMODEM_RECEIVE"},
    {"ascii_send", "ASCII_SEND"}, {"ascii_receive", "ASCII_RECEIVE"}, {"cisb_send", "CISB_SEND"},
    {"cisb_receive", "CISB_RECEIVE"}, {"Get_ch", "GET_CH"}, {"os2_shell", "OS2_SHELL"},
    {"set_download_path", "SET_DOWNLOAD_PATH"}, {"xmodem_chk_send", "XMODEM_CHK_SEND"},
    {"xmodem_chk_receive", "XMODEM_CHK_RECEIVE"}, {"kermit_send", "KERMIT_SEND"},
    {"kermit_receive", "KERMIT_RECEIVE"}, {"get_cursor_position", "GET_CURSOR_POSITION"},
    {"get_char_at", "GET_CHAR_AT"}, {"getcom", "GETCOM"}, {"capture_on", "CAPTURE_ON"},
    {"capture_off", "CAPTURE_OFF"}, {"dial", "DIAL"}, {"change_option", "CHANGE_OPTION"},
};
// Stops the build when an entry is added or lost without changing the count.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 41);

}  // namespace

// A script calls this once to make the other functions known by name. A name that is already
// registered does not stop the loop.
RXKV_FUNCTION(INIT_DLL) {
    (void)argc;
    (void)argv;
    for (const Entry& e : kFunctions) RexxRegisterFunctionDll(e.name, "RxKavrix", e.entry);
    return rxkv::setResult(ret, "1");
}
// Exports the same function under the lower-case symbol too, so either spelling finds it. It calls
// the body directly and keeps its own exception guard.
RXKV_FUNCTION(init_dll) { return INIT_DLL_body(argc, argv, ret); }

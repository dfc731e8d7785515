// The requests only the RxKvX32 library has: the dial memo and the clipboard.
#include "rexxlib/RxCommon.h"
#include "rexxlib/RxRequestIo.h"

using namespace rxkv;

RXKV_FUNCTION(GET_DIAL_MEMO) { return withoutText(argc, argv, ret, 30, 25); }
RXKV_FUNCTION(CLIPBOARD_COPY) { return withText(argc, argv, ret, 31); }
RXKV_FUNCTION(CLIPBOARD_APPEND) { return withText(argc, argv, ret, 32); }
RXKV_FUNCTION(CLIPBOARD_PASTE) { return withoutText(argc, argv, ret, 33, 8192); }

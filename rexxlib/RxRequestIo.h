// The request helpers shared by the request functions of both libraries.
#pragma once
#include <cstddef>

#include "rexxlib/RxCommon.h"

namespace rxkv {

// A request with one text (the first argument) and the reply read up to limit.
APIRET withText(ULONG argc, PRXSTRING argv, PRXSTRING ret, unsigned char code, std::size_t limit = 255);
// A request with one empty text.
APIRET withoutText(ULONG argc, PRXSTRING argv, PRXSTRING ret, unsigned char code, std::size_t limit = 255);

}  // namespace rxkv

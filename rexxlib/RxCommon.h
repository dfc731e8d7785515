// Shared pieces of the REXX function library: the REXX call form, argument
// conversion, results, and the per-process read time-out of each device.
#pragma once
#define INCL_RXFUNC
#define INCL_RXSHV
#include <rexxsaa.h>

#include <cstddef>
#include <string>

namespace rxkv {

// Return codes of a function: 0 valid call, 5 incorrect call (REXX error 40).
constexpr APIRET kValid = 0;
constexpr APIRET kBadCall = 5;

// An argument as a byte string (empty when absent or NULL).
std::string arg(PRXSTRING argv, ULONG i);
// atol form: leading blanks, optional sign, digits up to the first other character.
long number(const std::string& text);
// A handle argument as a descriptor number (16-bit, as the device calls use it).
int handle(PRXSTRING argv, ULONG i);

// Result setters: the interpreter provides 256 bytes; longer results get a
// block of their own.
APIRET setResult(PRXSTRING ret, const std::string& text);
APIRET setResult(PRXSTRING ret, const char* text);

// The read time-out of a device in milliseconds. Starts as the program's
// control block says (the environment variable KAVRIX_READ_TIMEOUT, in
// hundredths of a second, set by the program for the session; 100 otherwise)
// and changes with read_timeout. Kept in this process only, so it holds for the
// rest of the script and ends with it.
long readTimeoutMs(int fd);
void setReadTimeoutHundredths(int fd, unsigned hundredths);

// Reads one byte within the device's read time-out: 1 a byte arrived, 0 the
// time-out passed, -1 the descriptor is at its end or failed.
int readByte(int fd, unsigned char& out);
// The same, waiting at most timeoutMs (negative: no limit).
int readByteWithin(int fd, unsigned char& out, long timeoutMs);
// Writes all n bytes; returns the count written.
std::size_t writeAll(int fd, const void* data, std::size_t n);
void sleepMs(long ms);
// The result "0" with return code 5.
APIRET failedCall(PRXSTRING ret);

}  // namespace rxkv

// The function form every entry of the library has. A failed allocation
// inside a function ends it with the result "0" and return code 5 (an
// incorrect call for the script) instead of unwinding into the interpreter.
#define RXKV_FUNCTION(NAME)                                                                               \
    static APIRET NAME##_body(ULONG argc, PRXSTRING argv, PRXSTRING ret);                                \
    extern "C" __attribute__((visibility("default"))) APIRET APIENTRY NAME(PCSZ, ULONG argc, PRXSTRING argv, \
                                                                          PCSZ, PRXSTRING ret) {          \
        try {                                                                                            \
            return NAME##_body(argc, argv, ret);                                                         \
        } catch (...) {                                                                                  \
            return rxkv::failedCall(ret);                                                                \
        }                                                                                                \
    }                                                                                                    \
    static APIRET NAME##_body(ULONG argc, PRXSTRING argv, PRXSTRING ret)

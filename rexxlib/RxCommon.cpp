/*
 * Converts REXX arguments to C++ values, stores results in the interpreter's return string, and
 * does the timed reads and complete writes on device descriptors. A byte read looks up the
 * descriptor's time-out in a table under a mutex, falls back to the session default, and then
 * polls against a monotonic clock.
 */
#include "rexxlib/RxCommon.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace rxkv {

std::string arg(PRXSTRING argv, ULONG i) {
    if (!argv || !argv[i].strptr) return std::string();
    return std::string(argv[i].strptr, argv[i].strlength);
}

// Text without leading digits gives 0, and " -12abc" gives -12. The digit loop stops once the
// value passes 100000000000, so a long row of digits cannot overflow a 64-bit long.
long number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > 100000000000L) break;  // far beyond any handle or count
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Only the low 16 bits count: 65537 becomes 1, and an absent argument becomes 0.
int handle(PRXSTRING argv, ULONG i) { return static_cast<int>(static_cast<unsigned short>(number(arg(argv, i)))); }

APIRET setResult(PRXSTRING ret, const std::string& text) {
    // A text of up to 255 bytes goes into the block already there; a longer one, or a missing
    // block, needs a new one with a spare byte.
    if (text.size() > 255 || !ret->strptr) {
        char* block = static_cast<char*>(RexxAllocateMemory(text.size() + 1));
        if (!block) {
            ret->strlength = 0;
            return kBadCall;
        }
        ret->strptr = block;
    }
    if (!text.empty()) std::memcpy(ret->strptr, text.data(), text.size());
    ret->strlength = text.size();
    return kValid;
}

APIRET setResult(PRXSTRING ret, const char* text) { return setResult(ret, std::string(text)); }

// Allocates nothing, so it still works after an allocation has failed.
APIRET failedCall(PRXSTRING ret) {
    if (ret->strptr) {
        ret->strptr[0] = '0';
        ret->strlength = 1;
    }
    return kBadCall;
}

namespace {
std::mutex timeoutMutex;
std::map<int, unsigned> timeouts;  // descriptor -> hundredths of a second

// Read again at each lookup for a descriptor without its own entry. A value outside 0 to 65535,
// such as 70000, falls back to 100, which is one second.
unsigned sessionDefault() {
    const char* env = std::getenv("KAVRIX_READ_TIMEOUT");
    if (env && *env) {
        long v = number(env);
        if (v >= 0 && v <= 65535) return static_cast<unsigned>(v);
    }
    return 100;
}
}  // namespace

long readTimeoutMs(int fd) {
    std::lock_guard<std::mutex> g(timeoutMutex);
    auto it = timeouts.find(fd);
    unsigned h = it == timeouts.end() ? sessionDefault() : it->second;
    return static_cast<long>(h) * 10;
}

void setReadTimeoutHundredths(int fd, unsigned hundredths) {
    std::lock_guard<std::mutex> g(timeoutMutex);
    timeouts[fd] = hundredths & 0xFFFF;
}

int readByteWithin(int fd, unsigned char& out, long timeoutMs) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        long left = -1;
        if (timeoutMs >= 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            left = timeoutMs - spent;
            // At zero the poll still runs once, so a byte that is already waiting is taken even
            // with a time-out of 0.
            if (left < 0) left = 0;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, left > 0x7fffffffL ? 0x7fffffff : static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        // A hang-up is not tested here, so bytes still buffered can be read before the end shows.
        if (p.revents & POLLNVAL) return -1;
        ssize_t n = ::read(fd, &out, 1);
        if (n == 1) return 1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // With no time left, another round would only spin.
            if (left == 0) return 0;
            continue;
        }
        return -1;  // end of file or a failed line: nothing will arrive
    }
}

int readByte(int fd, unsigned char& out) { return readByteWithin(fd, out, readTimeoutMs(fd)); }

// A full non-blocking descriptor gets up to one second to take more each time; after that, or on
// an error, the count returned is smaller than n.
std::size_t writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd q{fd, POLLOUT, 0};
                if (::poll(&q, 1, 1000) <= 0) break;
                continue;
            }
            break;
        }
        if (w == 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

void sleepMs(long ms) {
    if (ms <= 0) return;
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in t, so a signal does not shorten the total.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace rxkv

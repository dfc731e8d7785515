// Test helper: a relay between two descriptors (one end of each of two pty
// pairs) that can damage the stream like a poor serial line: corrupt about one
// byte in N, drop about one byte in N, or limit each direction to B bytes/s.
// It counts the bytes it delivered in each direction and, when one side goes
// away, closes the other so its reader sees the line end.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace kv::test {

struct RelayOptions {
    unsigned corruptOneIn = 0;   // 0 = never
    unsigned dropOneIn = 0;      // 0 = never
    unsigned bytesPerSecond = 0; // 0 = unlimited
    unsigned seed = 12345;
    bool damageBothWays = false; // otherwise only a -> b is damaged
    // Sees every chunk a sends, before any damage (called on the relay's thread).
    std::function<void(const std::uint8_t*, std::size_t)> watchAToB;
    // May change or drop bytes of every chunk a (b) sends, before the random
    // damage: returns how many of the n bytes, changed in place, go on.
    std::function<std::size_t(std::uint8_t*, std::size_t)> alterAToB, alterBToA;
};

class Relay {
public:
    // a and b are owned by the relay from now on.
    Relay(int a, int b, RelayOptions options) : a_(a), b_(b), opt_(options) {
        ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);
        ::fcntl(b, F_SETFL, ::fcntl(b, F_GETFL) | O_NONBLOCK);
        ab_ = std::thread([this, a, b] { pump(a, b, true, aToB, true); });
        ba_ = std::thread([this, a, b] { pump(b, a, opt_.damageBothWays, bToA, false); });
    }
    ~Relay() { stop(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void stop() {
        stop_ = true;
        if (ab_.joinable()) ab_.join();
        if (ba_.joinable()) ba_.join();
        closeBoth();
    }

    std::atomic<std::uint64_t> aToB{0};
    std::atomic<std::uint64_t> bToA{0};
    std::atomic<std::uint64_t> damaged{0};

private:
    void closeBoth() {
        int a = a_.exchange(-1), b = b_.exchange(-1);
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }

    static bool writeAll(int fd, const std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop) {
        while (n > 0 && !stop) {
            ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd pf{fd, POLLOUT, 0};
                ::poll(&pf, 1, 50);
                continue;
            }
            return false;
        }
        return true;
    }

    void pump(int src, int dst, bool damage, std::atomic<std::uint64_t>& count, bool fromA) {
        std::mt19937 rng(opt_.seed + (damage ? 0u : 7u));
        std::uint8_t buf[4096];
        std::uint8_t out[4096];
        using clock = std::chrono::steady_clock;
        auto nextFree = clock::now();
        while (!stop_) {
            pollfd pf{src, POLLIN, 0};
            int pr = ::poll(&pf, 1, 50);
            if (pr <= 0) continue;
            std::size_t want = sizeof buf;
            if (opt_.bytesPerSecond) want = std::max<std::size_t>(1, std::min<std::size_t>(want, opt_.bytesPerSecond / 50));
            ssize_t n = ::read(src, buf, want);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;  // that side has gone
            if (fromA && opt_.watchAToB) opt_.watchAToB(buf, static_cast<std::size_t>(n));
            if (const auto& alter = fromA ? opt_.alterAToB : opt_.alterBToA) {
                n = static_cast<ssize_t>(alter(buf, static_cast<std::size_t>(n)));
                if (n == 0) continue;
            }
            std::size_t k = 0;
            for (ssize_t i = 0; i < n; ++i) {
                std::uint8_t c = buf[i];
                if (damage && opt_.dropOneIn && rng() % opt_.dropOneIn == 0) {
                    ++damaged;
                    continue;
                }
                if (damage && opt_.corruptOneIn && rng() % opt_.corruptOneIn == 0) {
                    c ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                    ++damaged;
                }
                out[k++] = c;
            }
            if (opt_.bytesPerSecond) {
                // The bytes take the time the line's rate gives them.
                nextFree = std::max(nextFree, clock::now()) + std::chrono::microseconds(k * 1000000ull / opt_.bytesPerSecond);
                std::this_thread::sleep_until(nextFree);
            }
            if (!writeAll(dst, out, k, stop_)) break;
            count += k;
        }
        // One side has gone (or the relay stops): end both directions, and the
        // last one out closes both descriptors so the other side sees the line end.
        stop_ = true;
        if (++exited_ == 2) closeBoth();
    }

    std::atomic<int> a_;
    std::atomic<int> b_;
    RelayOptions opt_;
    std::atomic<bool> stop_{false};
    std::atomic<int> exited_{0};
    std::thread ab_;
    std::thread ba_;
};

}  // namespace kv::test

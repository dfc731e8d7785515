// The time left the transfer window shows, from the rate measured so far.
#include <gtest/gtest.h>

#include "transfer/TransferDialogs.h"

using namespace kv;

namespace {

TEST(TransferTimeLeft, ComesFromTheMeasuredRateNotTheLineSpeed) {
    struct Case {
        long start, bytes, total;
        double elapsed;
        long left;
    } cases[] = {
        {0, 1'000'000, 3'000'000, 1.0, 2},      // 1 MB/s: two more seconds, whatever the bit rate
        {0, 1200, 121'200, 10.0, 1000},         // 120 cps
        {500'000, 600'000, 1'600'000, 2.0, 20}, // a resumed file counts from where it resumed
        {0, 1000, 1001, 1.0, 1},                // a part of a second left shows as one
        {0, 3'000'000, 3'000'000, 0.5, 0},      // done
        {0, 4'000'000, 3'000'000, 2.0, 0},      // more than announced
        {0, 10'000, 3'000'000, 0.2, -1},        // too early to measure
        {0, 0, 3'000'000, 5.0, -1},             // nothing moved yet
        {0, 10'000, 0, 5.0, -1},                // size unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeLeftFromRate(c.start, c.bytes, c.total, c.elapsed), c.left)
            << c.start << " " << c.bytes << " " << c.total << " " << c.elapsed;
}

TEST(TransferTimeLeft, DurationsShowMinutesAndSecondsAndHoursWhenThereAreAny) {
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(67), "1:07");
    EXPECT_EQ(DurationText(3599), "59:59");
    EXPECT_EQ(DurationText(3600 + 2 * 60 + 3), "1:02:03");
    EXPECT_EQ(DurationText(-5), "0:00");
}

}  // namespace

// Pacing of the command line's waits, with a random source of the test's.

#include "app/job/Pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(Pacing, JitterStaysWithinItsShare) {
    // The random source's extremes and middle give the bounds and the set wait.
    std::vector<double> draws = {0.0, 0.5, 0.999999, 0.25};
    std::size_t next = 0;
    app::Pacing pacing(20, 0, [&] { return draws[next++ % draws.size()]; });
    EXPECT_EQ(pacing.pageWait(10), milliseconds(8000));
    EXPECT_EQ(pacing.pageWait(10), milliseconds(10000));
    EXPECT_EQ(pacing.pageWait(10), milliseconds(12000));
    EXPECT_EQ(pacing.pageWait(10), milliseconds(9000));
    EXPECT_EQ(pacing.pageWait(0), milliseconds(0));

    // With the process's own source every wait lies within the bounds.
    app::Pacing real(50, 3);
    for (int i = 0; i < 1000; ++i) {
        const auto wait = real.pageWait(4);
        EXPECT_GE(wait, milliseconds(2000));
        EXPECT_LE(wait, milliseconds(6000));
    }
    EXPECT_EQ(real.keywordWait(), milliseconds(3000));
}

TEST(Pacing, WithoutJitterTheWaitIsTheSetOne) {
    app::Pacing pacing(0, 0, [] { return 0.0; });
    EXPECT_EQ(pacing.pageWait(5), milliseconds(5000));
    EXPECT_EQ(pacing.keywordWait(), milliseconds(0));
}

TEST(Pacing, ASolvedChallengeDoublesTheNextFivePageWaits) {
    app::Pacing pacing(0, 0, [] { return 0.5; });
    pacing.challengeSolved();
    for (int i = 0; i < app::Pacing::kBackOffPages; ++i) EXPECT_EQ(pacing.pageWait(3), milliseconds(6000)) << i;
    EXPECT_EQ(pacing.pageWait(3), milliseconds(3000));
    // A second challenge starts the count again.
    pacing.challengeSolved();
    pacing.pageWait(1);
    pacing.challengeSolved();
    for (int i = 0; i < app::Pacing::kBackOffPages; ++i) EXPECT_EQ(pacing.pageWait(1), milliseconds(2000)) << i;
    EXPECT_EQ(pacing.pageWait(1), milliseconds(1000));
}

}  // namespace

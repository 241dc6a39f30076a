/*
 * Plays lists of updates to a SimpleProgressIndicator and checks the exact text of each call. One
 * indicator lives through a whole list, so the output expected from an update depends on those
 * before it. The output is captured separately for each call, which lets an empty string state
 * that a call printed nothing.
 */
#include "common/ProgressIndicator.h"
#include "common/RCPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cannot be taken for an update, since those are unsigned.
constexpr int kFinish = -1; // in an update list: call Finish()

struct DisplayCase {
    const char* label;
    unsigned total;
    unsigned stepPercent; // 0: the one-argument constructor (1-percent steps)
    // Wide enough for both kFinish and the largest unsigned total; the test casts each value back
    // to unsigned.
    std::vector<long long> updates;
    std::vector<std::string> output; // printed by each update, in order
};

// GoogleTest finds this by argument type and shows the label where it would otherwise dump the
// bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.label;
}

class ProgressDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ProgressDisplay, PrintsOnlyWhenTheStepChanges) {
    const DisplayCase& c = GetParam();
    RCPtr<BaseProgressIndicator> progress(
        c.stepPercent == 0 ? new SimpleProgressIndicator(c.total)
                           : new SimpleProgressIndicator(c.total, c.stepPercent));
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(c.updates.size(), c.output.size());
    for (size_t i = 0; i < c.updates.size(); i++) {
        ::testing::internal::CaptureStdout();
        if (c.updates[i] == kFinish) {
            progress->Finish();
        } else {
            progress->Update(unsigned(c.updates[i]));
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output[i])
            << "update " << i << " (" << c.updates[i] << ")";
    }
}

// Takes back the four characters printed before, such as " 10%".
const std::string kBack = "\b\b\b\b";

// The percentage is rounded to the nearest step, halves upwards. With a total of 720 and steps of
// 10, 35 is 4.9% and stays at 0, 36 is exactly 5% and shows 10, 107 is 14.9% and 108 is 15%, which
// shows 20. So 719 already shows 100%, and 720 has nothing left to print. With 3 units, 33.3%
// becomes 30 and 66.7% becomes 70. Steps that are jumped over are not printed.
INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressDisplay,
    ::testing::Values(
        DisplayCase{"TenPercentSteps",
                    720,
                    10,
                    {0, 35, 36, 107, 108, 719, 720},
                    {"  0%", "", kBack + " 10%", "", kBack + " 20%", kBack + "100%", ""}},
        DisplayCase{"OnePercentSteps",
                    20000,
                    0,
                    {0, 99, 100, 20000},
                    {"  0%", "", kBack + "  1%", kBack + "100%"}},
        DisplayCase{"SameStepTwice", 100, 0, {0, 0, 1, 1}, {"  0%", "", kBack + "  1%", ""}},
        // Small totals jump over steps.
        DisplayCase{"ThreeUnits",
                    3,
                    10,
                    {0, 1, 2, 3},
                    {"  0%", kBack + " 30%", kBack + " 70%", kBack + "100%"}},
        DisplayCase{"FinishPrintsNothingAndTheNextUpdateDoesNotErase",
                    10,
                    10,
                    {0, 5, kFinish, 0, 10},
                    {"  0%", kBack + " 50%", "", "  0%", kBack + "100%"}},
        DisplayCase{"FirstUpdateAboveZero", 10, 10, {4}, {" 40%"}},
        // Large totals must not wrap in the step computation.
        DisplayCase{"LargeTotal",
                    100000000,
                    0,
                    {0, 50000000, 99999999, 100000000},
                    {"  0%", kBack + " 50%", kBack + "100%", ""}},
        DisplayCase{"LargestTotal",
                    0xFFFFFFFFu,
                    10,
                    {0, 0x80000000u, 0xFFFFFFFFu},
                    {"  0%", kBack + " 50%", kBack + "100%"}},
        // Nothing to count: the start shows 0 percent, any progress 100 percent.
        DisplayCase{"TotalZero", 0, 0, {0, 0, 1, 2}, {"  0%", "", kBack + "100%", ""}},
        DisplayCase{"TotalZeroTenPercent", 0, 10, {0, 1}, {"  0%", kBack + "100%"}}),
    [](const ::testing::TestParamInfo<DisplayCase>& p) { return std::string(p.param.label); });

} // namespace

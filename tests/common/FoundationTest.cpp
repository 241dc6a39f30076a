/*
 * Pins down the small shared helpers: number parsing, counted pointers, error messages, bit
 * strings and file lengths. The pointer tests work with an object that adds to a counter of the
 * test when it is destroyed, so they can tell a release that came too early from one that came
 * twice or not at all. They compare that counter with the reference count after each change of
 * holder.
 */
#include "common/ErrorObject.h"
#include "common/MiscUtils.h"
#include "common/RCPtr.h"
#include "common/RefCounted.h"
#include "support/Assertions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Two holders made from one raw pointer share the count in the object; GCC's optimiser
// cannot see that and warns of a use after free where the second holder lets go.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

// Counts how often an object of this kind was destroyed.
class Tracked : public RefCounted {
public:
    // Keeps a reference to the counter, so the counter must outlive the object. Tests declare it
    // before the pointers, as locals are destroyed in reverse order.
    explicit Tracked(int& destroyed) : fDestroyed(destroyed) {}
    ~Tracked() override { fDestroyed++; }

private:
    int& fDestroyed;
};

struct ParseCase {
    const char* text;
    int32_t expected;
};

class FoundationParseNumber : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FoundationParseNumber, ConvertsLikeTheCommandLineExpects) {
    EXPECT_EQ(ParseNumber(GetParam().text), GetParam().expected) << GetParam().text;
}

// Only the lower-case prefix selects hexadecimal, a leading zero does not mean octal, and parsing
// stops at the first character that does not fit. Text without a number gives 0. Values outside 32
// bits stop at the nearest limit, so 0xffffffff gives 2147483647 and not -1. The lowest value is
// written as -2147483647 - 1 because 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoundationParseNumber,
    ::testing::Values(ParseCase{"0x1F", 31}, ParseCase{"0X1F", 0}, ParseCase{"010", 10},
                      ParseCase{"12abc", 12}, ParseCase{"abc", 0}, ParseCase{"", 0},
                      ParseCase{"-5", -5}, ParseCase{"  42", 42}, ParseCase{"+7", 7},
                      ParseCase{"0x", 0}, ParseCase{"0xffffffff", 2147483647},
                      ParseCase{"4294967296", 2147483647},
                      ParseCase{"-99999999999", -2147483647 - 1}, ParseCase{"65535", 65535}));

TEST(FoundationRCPtr, SelfAssignmentKeepsTheOnlyHolderAlive) {
    int destroyed = 0;
    Tracked* raw = new Tracked(destroyed);
    RCPtr<Tracked> p(raw);
    // Releasing the old pointer before taking the new one would drop the count from 1 to 0 and
    // delete the object that is being assigned.
    p = raw;
    const RCPtr<Tracked>& alias = p;
    // This is p = p, by way of the copy assignment instead of the raw pointer.
    p = alias;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->GetRefCount(), 1);
    p = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(FoundationRCPtr, TwoPointersFromOneRawPointerShareTheCount) {
    int destroyed = 0;
    Tracked* raw = new Tracked(destroyed);
    {
        RCPtr<Tracked> first(raw);
        RCPtr<Tracked> second(raw);
        EXPECT_EQ(raw->GetRefCount(), 2);
        first = nullptr;
        EXPECT_EQ(destroyed, 0);
        // The count goes from 2 to 1 when first lets go, and back to 2 here, since a pointer to
        // the base class counts in the same object.
        RCPtr<RefCounted> base(second);
        EXPECT_EQ(raw->GetRefCount(), 2);
        RCPtr<Tracked> back = RCPtr<Tracked>::StaticCast(base);
        EXPECT_EQ(back.Get(), raw);
        EXPECT_EQ(raw->GetRefCount(), 3);
    }
    // Leaving the block released second, base and back. The object is gone, so raw must not be
    // used from here on.
    EXPECT_EQ(destroyed, 1);
}

TEST(FoundationRCPtr, EmptyPointerTests) {
    RCPtr<Tracked> empty;
    // operator! and the conversion to bool are separate paths, so both are checked on an empty and
    // on a full pointer.
    EXPECT_TRUE(!empty);
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_EQ(empty.Get(), nullptr);
    int destroyed = 0;
    RCPtr<Tracked> full(new Tracked(destroyed));
    EXPECT_FALSE(!full);
    EXPECT_TRUE(static_cast<bool>(full));
}

TEST(FoundationRCPtrDeathTest, DereferencingAnEmptyPointerStops) {
    RCPtr<Tracked> empty;
    // The expected report quotes the condition of the assertion in RCPtr, so rewording that
    // condition means changing this text as well.
    const std::string report = AssertionReport("pointee && pointee->GetRefCount()>=0");
    // EXPECT_DEATH runs the statement in a child process, which lets the test go on to the second
    // operator.
    EXPECT_DEATH(empty->GetRefCount(), report);
    EXPECT_DEATH((*empty).GetRefCount(), report);
}

TEST(FoundationRCPtr, ReassignmentReleasesTheOldObjectOnce) {
    int destroyedA = 0;
    int destroyedB = 0;
    RCPtr<Tracked> p(new Tracked(destroyedA));
    RCPtr<Tracked> q(p);
    p = new Tracked(destroyedB);
    // q still holds the first object. Only q = p takes away its last holder, and the second object
    // then has two.
    EXPECT_EQ(destroyedA, 0);
    q = p;
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(destroyedB, 0);
    EXPECT_EQ(p->GetRefCount(), 2);
}

TEST(FoundationErrorObject, Messages) {
    EXPECT_STREQ(ErrorObject().GetErrorMessage(), "unknown error");
    // A null message falls back to the default text, while a null path below counts as an empty
    // one.
    EXPECT_STREQ(ErrorObject(nullptr).GetErrorMessage(), "unknown error");
    EXPECT_STREQ(FileOpenError("x.atr").GetErrorMessage(), "error opening x.atr");
    EXPECT_STREQ(FileOpenError("").GetErrorMessage(), "error opening ");
    EXPECT_STREQ(FileOpenError(nullptr).GetErrorMessage(), "error opening ");
}

TEST(FoundationErrorObject, CopyOwnsItsMessage) {
    ErrorObject* original = new ErrorObject("truncated ATR file");
    ErrorObject copy(*original);
    // The original goes before the copy is read, so a copy that shared the text instead of
    // duplicating it would read freed memory.
    delete original;
    EXPECT_STREQ(copy.GetErrorMessage(), "truncated ATR file");
    ErrorObject assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.GetErrorMessage(), "truncated ATR file");
}

TEST(FoundationErrorObject, CaughtThroughTheBase) {
    try {
        throw FileOpenError("/dev/sdz");
    } catch (ErrorObject& e) {
        EXPECT_STREQ(e.GetErrorMessage(), "error opening /dev/sdz");
    }
}

TEST(FoundationBitString, MostSignificantBitFirst) {
    // Eight digits and the terminating zero.
    char buffer[9];
    ByteToBitString(0x81, buffer);
    EXPECT_STREQ(buffer, "10000001");
    // Only the low eight bits count: 0x1FF prints as 0xFF.
    ByteToBitString(0x1FF, buffer);
    EXPECT_STREQ(buffer, "11111111");
    ByteToBitString(0, buffer);
    EXPECT_STREQ(buffer, "00000000");
    ByteToBitString(0x04, buffer);
    EXPECT_STREQ(buffer, "00000100");
}

TEST(FoundationFileLength, KeepsThePosition) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(GetFileLength(file), 0);
    const std::string data(1000, 'x');
    std::fwrite(data.data(), 1, data.size(), file);
    // Leaves the position in the middle, so that a length taken by seeking to the end must return
    // to 500 and not to 0 or 1000.
    std::fseek(file, 500, SEEK_SET);
    EXPECT_EQ(GetFileLength(file), 1000);
    EXPECT_EQ(std::ftell(file), 500);
    std::fclose(file);
}

} // namespace

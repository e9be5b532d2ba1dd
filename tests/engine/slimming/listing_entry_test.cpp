// What a list entry is, and the shared pace of deletes.
#include "engine/listing_entry.h"
#include "engine/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vestrel {
namespace {

TEST(ListingEntry, PathsAndDigests) {
    EXPECT_EQ(normalise_path("/a//b/"), "/a/b");
    EXPECT_EQ(normalise_path("//"), "/");
    EXPECT_EQ(normalise_path("/"), "/");
    struct Case {
        const char* directory;
        std::string path;
        bool child;
    } cases[] = {
        {"/", "/a", true},        {"/", "/a/b", false},   {"/a", "/a/b", true},
        {"/a/", "/a//b/", true},  {"/a", "/ab", false},   {"/a", "/a", false},
        {"/a", "/a/", false},     {"/a", "/a/..", false}, {"/a", "/a/.", false},
        {"/a", "a/b", false},     {"/a", "", false},      {"/a", std::string("/a/b\0c", 6), false},
        {"/a", "/a/b c+d", true}, {"/", "/..", false},    {"/a", "/b/../a/c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_child_path(c.directory, c.path), c.child) << c.directory << " " << c.path;
    EXPECT_TRUE(is_usable_digest("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(is_usable_digest("00000000000000000000000000000000"));
    EXPECT_FALSE(is_usable_digest("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(is_usable_digest("0123456789abcdef0123456789abcdeg"));
    EXPECT_FALSE(is_usable_digest(""));
    EXPECT_EQ(entry_size("123"), 123);
    EXPECT_EQ(entry_size("-1"), -1);
    EXPECT_EQ(entry_size("1.5"), -1);
    EXPECT_EQ(entry_size(""), -1);
}

TEST(ListingEntry, OnlyWhatTheServiceVouchesForIsAFileOrADirectory) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(classify_entry("/", {"1", md5, "/d"}).kind, EntryKind::directory);
    EXPECT_EQ(classify_entry("/", {"1", "", "/d"}).kind, EntryKind::directory);
    EXPECT_EQ(classify_entry("/", {"0", md5, "/f"}).kind, EntryKind::file);
    EXPECT_EQ(classify_entry("/", {"", md5, "/f"}).kind, EntryKind::file);
    EXPECT_EQ(classify_entry("/", {"", "", "/f"}).kind, EntryKind::skipped);
    EXPECT_EQ(classify_entry("/", {"true", md5, "/f"}).kind, EntryKind::skipped);
    EXPECT_EQ(classify_entry("/x", {"0", md5, "/f"}).kind, EntryKind::skipped);
    EXPECT_EQ(classify_entry("/x", {"1", "", "/x/y/z"}).kind, EntryKind::skipped);
}

// A lone throttle steps the floor up a little; throttles close together double the gap; accepted answers
// bring the gap back to the floor, and a long run of them the floor back to the delay.
TEST(Pacer, AThrottleSlowsEveryTurnAndAcceptedAnswersBringTheDelayBack) {
    Pacer pacer(64, 25);
    EXPECT_EQ(pacer.gap_ms(), 64);
    EXPECT_TRUE(pacer.wait_turn());
    pacer.throttled();
    EXPECT_EQ(pacer.floor_ms(), 66);
    EXPECT_EQ(pacer.gap_ms(), 66);
    pacer.throttled(); // no turn between: close together
    EXPECT_EQ(pacer.gap_ms(), 132);
    EXPECT_EQ(pacer.floor_ms(), 68);
    for (int i = 0; i < 40; ++i)
        pacer.accepted();
    EXPECT_EQ(pacer.gap_ms(), 68);
    for (int i = 0; i < 64 * 40; ++i)
        pacer.accepted();
    EXPECT_EQ(pacer.floor_ms(), 64);
    EXPECT_EQ(pacer.gap_ms(), 64);

    // Without a delay a throttle goes to the retry floor at once.
    Pacer eager(0, 25);
    eager.throttled();
    EXPECT_EQ(eager.gap_ms(), 25);
    // A hold moves the next turn back, never forward.
    Pacer held(0, 25);
    EXPECT_TRUE(held.hold(120));
    EXPECT_FALSE(held.hold(10));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(held.wait_turn());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(110));

    pacer.reset(10, 25);
    // Retry pauses double from the delay (or the floor), with at most a quarter more.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        int pause = pacer.retry_pause_ms(attempt);
        int base = 25 << (attempt - 1);
        EXPECT_GE(pause, base);
        EXPECT_LE(pause, base + base / 4);
    }
    // Turns are a gap apart, for every caller.
    pacer.reset(40, 10);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pacer.wait_turn());
    EXPECT_TRUE(pacer.wait_turn());
    EXPECT_TRUE(pacer.wait_turn());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

TEST(Pacer, CancelEndsEveryWaitAtOnce) {
    Pacer pacer(60000, 100);
    EXPECT_TRUE(pacer.wait_turn());
    bool turn = true, slept = true;
    std::thread waiter([&] { turn = pacer.wait_turn(); });
    std::thread sleeper([&] { slept = pacer.sleep(60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    pacer.cancel();
    waiter.join();
    sleeper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(turn);
    EXPECT_FALSE(slept);
    EXPECT_FALSE(pacer.wait_turn());
}

} // namespace
} // namespace vestrel

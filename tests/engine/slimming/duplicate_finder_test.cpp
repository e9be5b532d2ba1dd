// The finder: which copy stays, what counts as a digest, and one file never being its own copy.
#include "engine/duplicate_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace vestrel {
namespace {

std::vector<std::string> planned_paths(const FileList& files) {
    std::vector<std::string> out;
    for (const auto& p : plan_deletions(files))
        out.push_back(files[p.entry].path + " keeps " + files[p.kept].path);
    return out;
}

TEST(DuplicateFinder, TheEntryRecordedLastStays) {
    FileList files{{"d1", "/A", "A"}, {"d1", "/B", "B"}, {"d2", "/x", "x"}, {"d1", "/C", "C"}};
    EXPECT_EQ(planned_paths(files), (std::vector<std::string>{"/B keeps /C", "/A keeps /C"}));
    EXPECT_TRUE(plan_deletions({}).empty());
}

TEST(DuplicateFinder, DigestsCompareExactlyAndNamesPlayNoPart) {
    FileList files{{"abc", "/1/same.txt", "same.txt"},
                   {"ABC", "/2/same.txt", "same.txt"},
                   {"", "/3/e", "e"},
                   {"", "/4/e", "e"},
                   {"abc", "/5/other", "other"}};
    EXPECT_EQ(planned_paths(files), (std::vector<std::string>{"/1/same.txt keeps /5/other"}));
}

TEST(DuplicateFinder, OneFileListedTwiceIsNotItsOwnCopy) {
    // A directory listed twice, and a page repeating an entry of the page before.
    FileList files{{"d", "/a/x", "x"}, {"d", "/a/y", "y"}, {"e", "/b/z", "z"},
                   {"d", "/a/x", "x"}, {"d", "/a/y", "y"}, {"e", "/b/z", "z"}};
    EXPECT_EQ(planned_paths(files), (std::vector<std::string>{"/a/x keeps /a/y"}));
    FileList alone{{"d", "/only", "only"}, {"d", "/only", "only"}, {"d", "/only", "only"}};
    EXPECT_TRUE(plan_deletions(alone).empty());
}

TEST(DuplicateFinder, ManyDigestsKeepExactlyOneEach) {
    FileList files;
    for (int i = 0; i < 5000; ++i)
        files.push_back({"md5-" + std::to_string(i % 1000), "/f" + std::to_string(i), ""});
    auto plan = plan_deletions(files);
    EXPECT_EQ(plan.size(), 4000u);
    for (const auto& p : plan) {
        EXPECT_EQ(files[p.entry].md5, files[p.kept].md5);
        EXPECT_GE(p.kept, 4000u); // the last of each digest
    }
}

TEST(DuplicateFinder, SpellingsOfOnePathAndOneFsIdAreOneFile) {
    FileList files{{"d", "/a//x", "x"}, {"d", "/a/x/", "x"}, {"d", "/a/x", "x"}};
    EXPECT_TRUE(plan_deletions(files).empty());
    FileList ids{{"d", "/a/x", "x", "77"}, {"d", "/moved/x", "x", "77"}, {"d", "/b", "b", "78"}};
    EXPECT_EQ(planned_paths(ids), (std::vector<std::string>{"/moved/x keeps /b"}));
}

TEST(DuplicateFinder, ADigestWhoseFilesDifferInSizeIsAConflictAndStaysWhole) {
    FileList files{{"d", "/a", "a", "", 10},
                   {"d", "/b", "b", "", 11},
                   {"d", "/c", "c", "", 10},
                   {"e", "/x", "x", "", 5},
                   {"e", "/y", "y", "", -1}};
    std::vector<std::vector<std::size_t>> conflicts;
    auto plan = plan_deletions(files, &conflicts);
    ASSERT_EQ(plan.size(), 1u); // an unknown size is no conflict
    EXPECT_EQ(files[plan[0].entry].path, "/x");
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0], (std::vector<std::size_t>{2, 1, 0}));
}

// Two different digests whose hashes fall on the same cell with the same tag in the finder's table: the
// finder must still compare the digests themselves. The pair is searched for at run time (a birthday search
// over the hash bits the table uses for two entries).
TEST(DuplicateFinder, DigestsWithCollidingHashesAreStillDifferent) {
    auto table_bits = [](std::string_view key) {
        std::uint64_t hash = std::hash<std::string_view>{}(key);
        return ((hash >> 32) << 4) | (hash & 15u); // the tag and the cell of a 16-cell table
    };
    std::unordered_map<std::uint64_t, std::string> seen;
    std::string first, second;
    char text[33];
    for (std::uint32_t i = 0; i < (1u << 24) && first.empty(); ++i) {
        std::snprintf(text, sizeof text, "%032x", i + 1);
        auto [it, fresh] = seen.emplace(table_bits(text), text);
        if (!fresh) {
            first = it->second;
            second = text;
        }
    }
    ASSERT_FALSE(first.empty());
    FileList files{{first, "/one", "one"}, {second, "/two", "two"}};
    EXPECT_TRUE(plan_deletions(files).empty()) << first << " " << second;
}

} // namespace
} // namespace vestrel

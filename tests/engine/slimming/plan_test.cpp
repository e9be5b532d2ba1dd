// The plan file: what it holds, what a reader refuses, and the journal's record of deletions.
#include "engine/journal.h"
#include "engine/plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace vestrel {
namespace {

// A digest of 32 hex characters that is not all zeros, so a reader accepts it.
const std::string md5a = "0123456789abcdef0123456789abcdef";

// One group keeps /k and deletes two copies. /d1 has fs_id "77" and no time (-1); /d2 has no fs_id
// and a time of 5. This covers both the present and the absent form of each field.
Plan sample() {
    Plan plan;
    plan.origin = "https://pan.nimbara.com";
    plan.created = "2026-12-12T19:00:00Z";
    plan.rules = {"keep newest"};
    plan.groups.push_back(
        {md5a, 3, {"/k", "100000000008", 3, 1700000000}, {{"/d1", "77", 3, -1}, {"/d2", "", 3, 5}}});
    return plan;
}

TEST(Plan, WrittenAndReadBackTheSame) {
    const std::string text = plan_json(sample());
    auto doc = nlohmann::json::parse(text);
    // The 12-digit fs_id is above the 32-bit range, yet it must be written as a JSON number, not
    // as text.
    EXPECT_EQ(doc["groups"][0]["keep"]["fs_id"], 100000000008u); // the service's numbers stay numbers
    // The -1 time of /d1 is written as null.
    EXPECT_TRUE(doc["groups"][0]["delete"][0]["server_mtime"].is_null());
    Plan back;
    std::string message;
    ASSERT_TRUE(read_plan(text, back, message)) << message;
    // Writing the plan again after reading it back must give identical text, so read_plan keeps
    // every field plan_json writes.
    EXPECT_EQ(plan_json(back), text);
    // Both remove entries of the single group are counted.
    EXPECT_EQ(back.deletion_count(), 2u);
}

// Each case edits one thing in a valid plan's JSON. The reader must refuse the result with a
// message containing the given phrase.
TEST(Plan, APlanThatWouldLeaveNoCopyIsRefused) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no keep", [](nlohmann::json& p) { p["groups"][0].erase("keep"); }, "keeps nothing"},
        {"empty kept path", [](nlohmann::json& p) { p["groups"][0]["keep"]["path"] = ""; }, "keeps nothing"},
        {"kept copy also deleted",
         [](nlohmann::json& p) {
             // "/k/" names the same path as the kept "/k", so this deletion would take the only
             // kept copy.
             p["groups"][0]["delete"].push_back({{"path", "/k/"}});
         },
         "keeps nothing"},
        {"two groups keeping each other's copy",
         [](nlohmann::json& p) {
             // Each group is valid on its own. Together, though, each deletes the copy the other
             // keeps, so neither copy would survive.
             nlohmann::json other = p["groups"][0];
             other["keep"]["path"] = "/d1";
             other["delete"] = nlohmann::json::array({{{"path", "/k"}}});
             p["groups"].push_back(other);
         },
         "another group keeps"},
        {"version 2", [](nlohmann::json& p) { p["version"] = 2; }, "version 1"},
        {"bad md5", [](nlohmann::json& p) { p["groups"][0]["md5"] = "xyz"; }, "md5"},
        {"delete without a path",
         [](nlohmann::json& p) {
             p["groups"][0]["delete"].push_back({{"size", 3}});
         },
         "without a path"},
    };
    for (const auto& c : cases) {
        auto doc = nlohmann::json::parse(plan_json(sample()));
        c.edit(doc);
        Plan plan;
        std::string message;
        // The failure message is checked only by substring, so its wording may change around these
        // phrases.
        EXPECT_FALSE(read_plan(doc.dump(), plan, message)) << c.name;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    }
    Plan plan;
    std::string message;
    // Text that is not JSON at all is refused as well.
    EXPECT_FALSE(read_plan("not json", plan, message));
}

// An empty fs_id builds the key for a journal line whose fs_id is missing or null.
std::string key(const std::string& path, const std::string& fs_id = {}) {
    return journal_key(path, fs_id);
}

TEST(Journal, OnlyDeletionsCountAndACutLastLineIsPassedOver) {
    const std::string text = "{\"path\":\"/a\",\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/b\",\"outcome\":\"failed\"}\n"
                             "{\"path\":\"/c//x/\",\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/g\",\"outcome\":\"gone\"}\n"
                             "{\"path\":\"/d\",\"outco";
    // Only "deleted" lines count, and "/c//x/" is stored under its normalised path "/c/x". The
    // last line has no newline and is cut short, so it is skipped instead of failing the read.
    EXPECT_EQ(Journal::deleted_paths(text), (std::set<std::string>{key("/a"), key("/c/x")}));
    const std::string later = "{\"path\":\"/u\",\"outcome\":\"unknown\"}\n"
                              "{\"path\":\"/v\",\"outcome\":\"unknown\"}\n"
                              "{\"path\":\"/v\",\"outcome\":\"deleted\"}\n";
    // A later "deleted" line for /v takes /v out of the unknown set, so only /u remains.
    EXPECT_EQ(Journal::unknown_paths(later), (std::set<std::string>{key("/u")}));
}

// A line speaks of one file: its path and its fs_id. The same path with another fs_id (uploaded again since)
// is another file, and a file of the plan without fs_id matches only a line without one.
TEST(Journal, ALineCountsOnlyForTheFileWithItsPathAndFsId) {
    // An fs_id written as a number, as a string, or as null all become key text. A null fs_id
    // gives the same key as no fs_id.
    const std::string text = "{\"path\":\"/a\",\"fs_id\":77,\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/b\",\"fs_id\":\"x9\",\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/c\",\"fs_id\":null,\"outcome\":\"deleted\"}\n";
    const std::set<std::string> done = Journal::deleted_paths(text);
    EXPECT_EQ(done, (std::set<std::string>{key("/a", "77"), key("/b", "x9"), key("/c")}));
    // Another fs_id at the same path, or no fs_id at all, does not match the line for /a with 77.
    EXPECT_EQ(done.count(key("/a", "78")), 0u);
    EXPECT_EQ(done.count(key("/a")), 0u);
}

TEST(Journal, ItsFirstLineNamesThePlanAndEachLineItsFileAndRequest) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Journal journal;
    journal.attach(file);
    journal.begin(sample());
    // The second begin writes no second header line.
    journal.begin(sample()); // once only
    journal.record("/d1", "77", md5a, "/k", DeleteOutcome::deleted, "", 3);
    journal.record("/d2", "", md5a, "/k", DeleteOutcome::gone, "errno -9", 4);
    // The buffered lines are flushed and the file is rewound so the same handle can read back what
    // was written.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);

    std::vector<nlohmann::json> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end + 1;
    }
    // The journal holds one header and two records.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["plan"], Journal::plan_digest(sample()));
    EXPECT_EQ(lines[0]["created"], "2026-12-12T19:00:00Z");
    // The header counts the plan's deletions: two.
    EXPECT_EQ(lines[0]["deletions"], 2);
    // The text "77" is written as a number. The request is the last argument of record, and empty
    // error text gives errno 0.
    EXPECT_EQ(lines[1]["fs_id"], 77);
    EXPECT_EQ(lines[1]["request"], 3);
    EXPECT_EQ(lines[1]["errno"], 0);
    EXPECT_TRUE(lines[2]["fs_id"].is_null());
    EXPECT_EQ(lines[2]["outcome"], "gone");
    // The errno is taken from the error text "errno -9".
    EXPECT_EQ(lines[2]["errno"], -9);

    const auto header = Journal::read_header(text);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->plan, Journal::plan_digest(sample()));
    EXPECT_EQ(header->created, "2026-12-12T19:00:00Z");
    // A first line that is a record, or an empty text, means there is no header.
    EXPECT_FALSE(Journal::read_header("{\"path\":\"/a\",\"outcome\":\"deleted\"}\n").has_value());
    EXPECT_FALSE(Journal::read_header("").has_value());
    // Only /d1 with fs_id 77 is counted, because /d2 was recorded as gone.
    EXPECT_EQ(Journal::deleted_paths(text), (std::set<std::string>{key("/d1", "77")}));
}

// The digest tells plans apart by what they delete, where they were made and when; a plan read back from its
// file has the digest it had.
TEST(Journal, ThePlanDigestFollowsGroupsOriginAndCreation) {
    const std::string base = Journal::plan_digest(sample());
    Plan back;
    std::string message;
    ASSERT_TRUE(read_plan(plan_json(sample()), back, message)) << message;
    // A plan read back from its own JSON has the same digest, so stored and re-read plans can be
    // matched.
    EXPECT_EQ(Journal::plan_digest(back), base);
    // Each change alters one thing the digest covers: creation time, origin, a deleted copy's
    // fs_id, the number of deletions, or which copy is kept.
    const std::vector<std::function<void(Plan&)>> changes = {
        [](Plan& p) { p.created = "2026-12-12T19:00:01Z"; },
        [](Plan& p) { p.origin = "http://127.0.0.1:8080"; },
        [](Plan& p) { p.groups[0].remove[0].fs_id = "78"; },
        [](Plan& p) { p.groups[0].remove.pop_back(); },
        [](Plan& p) { std::swap(p.groups[0].keep, p.groups[0].remove[0]); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Plan other = sample();
        changes[i](other);
        EXPECT_NE(Journal::plan_digest(other), base) << "change " << i;
    }
    Plan reworded = sample();
    // The rules text does not enter the digest.
    reworded.rules = {"keep oldest"}; // for the reader only
    EXPECT_EQ(Journal::plan_digest(reworded), base);
}

} // namespace
} // namespace vestrel

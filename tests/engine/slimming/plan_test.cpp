// The plan file: what it holds, what a reader refuses, and the journal's record of deletions.
#include "engine/journal.h"
#include "engine/plan.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace vestrel {
namespace {

const std::string md5a = "0123456789abcdef0123456789abcdef";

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
    EXPECT_EQ(doc["groups"][0]["keep"]["fs_id"], 100000000008u); // the service's numbers stay numbers
    EXPECT_TRUE(doc["groups"][0]["delete"][0]["server_mtime"].is_null());
    Plan back;
    std::string message;
    ASSERT_TRUE(read_plan(text, back, message)) << message;
    EXPECT_EQ(plan_json(back), text);
    EXPECT_EQ(back.deletion_count(), 2u);
}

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
             p["groups"][0]["delete"].push_back({{"path", "/k/"}});
         },
         "keeps nothing"},
        {"two groups keeping each other's copy",
         [](nlohmann::json& p) {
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
        EXPECT_FALSE(read_plan(doc.dump(), plan, message)) << c.name;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    }
    Plan plan;
    std::string message;
    EXPECT_FALSE(read_plan("not json", plan, message));
}

TEST(Journal, OnlyDeletionsCountAndACutLastLineIsPassedOver) {
    const std::string text = "{\"path\":\"/a\",\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/b\",\"outcome\":\"failed\"}\n"
                             "{\"path\":\"/c//x/\",\"outcome\":\"deleted\"}\n"
                             "{\"path\":\"/d\",\"outco";
    EXPECT_EQ(Journal::deleted_paths(text), (std::set<std::string>{"/a", "/c/x"}));
    const std::string later = "{\"path\":\"/u\",\"outcome\":\"unknown\"}\n"
                              "{\"path\":\"/v\",\"outcome\":\"unknown\"}\n"
                              "{\"path\":\"/v\",\"outcome\":\"deleted\"}\n";
    EXPECT_EQ(Journal::unknown_paths(later), (std::set<std::string>{"/u"}));
}

} // namespace
} // namespace vestrel

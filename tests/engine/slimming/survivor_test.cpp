// Which copy stays: the same one whatever the worker count and timing, and the keep rules, preferred and
// protected folders over a table of groups.
#include "engine/duplicate_finder.h"
#include "engine/keep_rules.h"
#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vestrel {
namespace {

using testing::FakeService;
using testing::RecordingView;

// A tree where copies of each digest sit in many directories at several depths, so that the order in which
// workers finish decides which copy is recorded last.
void build_tree(FakeService& service) {
    // Six top directories, each with four subdirectories of five files. The root files r0 to r5
    // carry only d0 to d2, and every top directory also holds g files with those digests. So each
    // root file has copies deeper in the tree, and each digest sits in many directories at several
    // depths.
    for (int a = 0; a < 6; ++a) {
        std::string top = "/t" + std::to_string(a);
        service.add_dir("/", top.substr(1));
        service.add_file("/", "r" + std::to_string(a), "d" + std::to_string(a % 3));
        for (int b = 0; b < 4; ++b) {
            std::string sub = top + "/s" + std::to_string(b);
            service.add_dir(top, "s" + std::to_string(b));
            for (int f = 0; f < 5; ++f) {
                service.add_file(sub, "f" + std::to_string(f), "d" + std::to_string((a + b + f) % 7));
                service.add_file(top, "g" + std::to_string(b) + std::to_string(f), "d" + std::to_string(f));
            }
        }
    }
}

// Runs a dry-run slimming with the given worker count and delay seed. Returns one "duplicate keeps
// kept" line per planned deletion.
std::vector<std::string> survivors(int threads, unsigned seed) {
    ScanState state;
    RecordingView view;
    FakeService service;
    build_tree(service);
    // Each list answer is held up by a pseudo-random few milliseconds: workers finish in another order
    // every run.
    std::atomic<unsigned> next{seed};
    service.intercept = [&](const std::string& url, const std::string&, std::string&, std::string&) {
        if (url.find("/api/list?") != std::string::npos) {
            // The shared counter moves by a fixed step on each listing call, and the product
            // scrambles it. With the shift and modulo, each listing waits between 0 and 3999
            // microseconds. The seed fixes the sequence of delays, but which worker draws which
            // delay still depends on timing.
            unsigned r = next.fetch_add(2654435761u) * 2246822519u;
            std::this_thread::sleep_for(std::chrono::microseconds((r >> 8) % 4000));
        }
        // Returns false for every URL; the hook only adds delay.
        return false;
    };
    SlimmingOptions options;
    options.origin = service.origin;
    // Zero pauses keep dozens of runs fast; the tree itself fixes which copy is kept.
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    options.finder_settle_ms = 0;
    // A dry run plans without deleting, so the choice can be read back from duplicate_list and
    // kept_path.
    options.dry_run = true;
    state.login_cookies = "PANWEB=1";
    SlimmingRun run(state, view, service, options);
    // EXPECT rather than ASSERT, so a failed run still returns its lines and the comparison in the
    // caller shows them.
    EXPECT_EQ(run.run_slimming(threads), RunOutcome::finished);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < state.duplicate_list.size(); ++i)
        out.push_back(state.duplicate_list[i] + " keeps " + state.kept_path(i));
    // Sorting removes the order in which workers recorded the groups, leaving only which copy each
    // duplicate keeps.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Survivor, TheSameCopyStaysWithOneTenOrFiftyWorkers) {
    const std::vector<std::string> one = survivors(1, 1);
    ASSERT_FALSE(one.empty());
    // With one worker the walk is the Part's: the root's copy goes whenever another exists.
    for (const auto& line : one)
        EXPECT_NE(line.find(" keeps /t"), std::string::npos) << line;
    // The one-worker count is run again with other seeds, so the delays alone are checked as well
    // as the worker counts.
    for (int threads : {1, 10, 50})
        for (unsigned seed = 2; seed < 6; ++seed)
            EXPECT_EQ(survivors(threads, seed * 7919), one) << threads << " workers, seed " << seed;
}

TEST(Survivor, WalkOrderRanksDirectoriesAsAOneWorkerQueue) {
    // Recorded by many workers: /b's files before the root's, /a/x's before /a's.
    FileList files{
        {"m", "/b/1", "", "", -1, -1, "/b", 0}, {"m", "/a/x/1", "", "", -1, -1, "/a/x", 0},
        {"m", "/a/1", "", "", -1, -1, "/a", 1}, {"m", "/r", "", "", -1, -1, "/", 2},
        {"m", "/a/0", "", "", -1, -1, "/a", 0}, {"m", "/lost/1", "", "", -1, -1, "/lost", 0},
    };
    // Only /, /a, /b and /a/x are linked into a tree; /lost is never attached.
    auto& directories = files.directories();
    for (const auto& [parent, children] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"/", {"/a", "/b"}}, {"/a", {"/a/x"}}})
        for (const auto& child : children)
            directories.children(directories.intern(parent, parent))
                .push_back(directories.intern(child, child));
    // The expected order is breadth-first: the root, then /a and /b in child order, then /a/x,
    // then the unattached /lost last. Within /a, the last field ranks the files: /a/0 with 0 comes
    // before /a/1 with 1, though it is listed later.
    std::vector<std::uint32_t> order = walk_order(files);
    std::vector<std::string> paths;
    for (std::size_t i : order)
        paths.push_back(files[i].path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/r", "/a/0", "/a/1", "/b/1", "/a/x/1", "/lost/1"}));
}

// One group per case: paths with their server_mtime, in the walk order (the last stays by default).
struct GroupCase {
    // Label printed with each failing expectation.
    const char* name;
    // An mtime of -1 marks a copy without a time, which no time rule can pick.
    std::vector<std::pair<std::string, std::int64_t>> copies;
    // Comma-separated rule text; empty means no rules, leaving the walk order to decide.
    std::string rules;
    // Folders tried in this order; the first one that holds a copy decides.
    std::vector<std::string> prefer;
    std::vector<std::string> protect;
    std::string kept;                 // empty: nothing planned
    // Expected deletions, excluding the kept copy and any protected copy.
    std::vector<std::string> deleted; // in walk order (last recorded first)
};

TEST(Survivor, KeepRulesPreferAndProtectOverATableOfGroups) {
    // Example from the "deepest, ties by the next rule" case: /a/b/y and /a/b/x are both three
    // levels deep, so newest picks /a/b/x (mtime 2 over 1). The rest are deleted from the last
    // recorded back: /x, then /a/b/y.
    const std::vector<GroupCase> cases = {
        {"default: the last recorded",
         {{"/a/x", 5}, {"/b/x", 3}, {"/c/x", 9}},
         "",
         {},
         {},
         "/c/x",
         {"/b/x", "/a/x"}},
        {"oldest", {{"/a/x", 5}, {"/b/x", 3}, {"/c/x", 9}}, "oldest", {}, {}, "/b/x", {"/c/x", "/a/x"}},
        {"newest", {{"/a/x", 5}, {"/b/x", 3}, {"/c/x", 9}}, "newest", {}, {}, "/c/x", {"/b/x", "/a/x"}},
        {"oldest tie: the walk order breaks it",
         {{"/a/x", 3}, {"/b/x", 3}, {"/c/x", 9}},
         "oldest",
         {},
         {},
         "/b/x",
         {"/c/x", "/a/x"}},
        {"no time never wins oldest",
         {{"/a/x", -1}, {"/b/x", 4}, {"/c/x", -1}},
         "oldest",
         {},
         {},
         "/b/x",
         {"/c/x", "/a/x"}},
        {"shortest-path then name",
         {{"/bb/x", 1}, {"/aa/x", 1}, {"/long/x", 1}},
         "shortest-path,name",
         {},
         {},
         "/aa/x",
         {"/long/x", "/bb/x"}},
        {"longest-path", {{"/a/x", 1}, {"/long/x", 1}}, "longest-path", {}, {}, "/long/x", {"/a/x"}},
        {"shallowest",
         {{"/x", 1}, {"/a/b/x", 1}, {"/a/x", 1}},
         "shallowest",
         {},
         {},
         "/x",
         {"/a/x", "/a/b/x"}},
        {"deepest, ties by the next rule",
         {{"/a/b/y", 1}, {"/a/b/x", 2}, {"/x", 3}},
         "deepest,newest",
         {},
         {},
         "/a/b/x",
         {"/x", "/a/b/y"}},
        {"prefer before the rules",
         {{"/keep/x", 9}, {"/b/x", 1}},
         "oldest",
         {"/keep"},
         {},
         "/keep/x",
         {"/b/x"}},
        {"first preferred folder wins",
         {{"/p2/x", 1}, {"/p1/x", 2}, {"/c/x", 3}},
         "",
         {"/p1", "/p2"},
         {},
         "/p1/x",
         {"/c/x", "/p2/x"}},
        {"a preferred folder without a copy is passed",
         {{"/a/x", 1}, {"/b/x", 2}},
         "",
         {"/none", "/a"},
         {},
         "/a/x",
         {"/b/x"}},
        {"prefer is a folder, not a prefix",
         {{"/keeper/x", 1}, {"/b/x", 2}},
         "",
         {"/keep"},
         {},
         "/b/x",
         {"/keeper/x"}},
        {"protect wins over prefer and rules",
         {{"/safe/x", 9}, {"/pref/x", 1}},
         "oldest",
         {"/pref"},
         {"/safe"},
         "/safe/x",
         {"/pref/x"}},
        {"two protected copies both stay",
         {{"/safe/a/x", 9}, {"/b/x", 1}, {"/safe/x", 2}},
         "",
         {},
         {"/safe"},
         "/safe/x",
         {"/b/x"}},
        {"all protected: nothing goes", {{"/s1/x", 1}, {"/s2/x", 2}}, "", {}, {"/s1", "/s2"}, "", {}},
        {"protecting the root protects all", {{"/a/x", 1}, {"/b/x", 2}}, "", {}, {"/"}, "", {}},
    };
    for (const auto& c : cases) {
        FileList files;
        for (std::size_t i = 0; i < c.copies.size(); ++i)
            files.push_back({testing::digest("same"), c.copies[i].first, "", "", 10, c.copies[i].second});
        // A lone file with a different digest forms no group and must never show up in the plan.
        files.push_back({testing::digest("other"), "/z/other", "", "", 10, 0});
        KeepPolicy policy;
        std::string message;
        // The parser rejects empty text, so "name" is parsed only to get a valid call; the rules
        // are cleared again just below.
        ASSERT_TRUE(parse_keep_rules(c.rules.empty() ? "name" : c.rules, policy.rules, message)) << message;
        if (c.rules.empty())
            policy.rules.clear();
        for (const auto& p : c.prefer)
            policy.prefer.push_back(p);
        for (const auto& p : c.protect)
            policy.protect.push_back(p);
        // Each plan entry names the copy to delete (entry) and the copy it keeps (kept), both as
        // indexes into files.
        auto plan = plan_deletions(files, nullptr, nullptr, &policy);
        std::vector<std::string> deleted;
        for (const auto& p : plan) {
            deleted.push_back(files[p.entry].path);
            // Every deletion in a group must point at the same kept copy. When nothing is planned
            // this never runs, and an empty kept is checked only through the empty deleted list.
            EXPECT_EQ(files[p.kept].path, c.kept) << c.name;
        }
        EXPECT_EQ(deleted, c.deleted) << c.name;
    }
}

TEST(Survivor, KeepRuleTextsAreReadStrictly) {
    std::vector<KeepRule> rules;
    std::string message;
    EXPECT_TRUE(parse_keep_rules("newest,deepest,name", rules, message));
    EXPECT_EQ(rules, (std::vector<KeepRule>{KeepRule::newest, KeepRule::deepest, KeepRule::name}));
    // Rejected in turn: empty text, an unknown name, a trailing comma, an empty item between
    // commas, and a name with a capital letter. Each failure's message must mention the --keep
    // option.
    for (const char* bad : {"", "old", "newest,", "newest,,name", "Newest"}) {
        std::vector<KeepRule> none;
        EXPECT_FALSE(parse_keep_rules(bad, none, message)) << bad;
        EXPECT_NE(message.find("--keep"), std::string::npos);
    }
}

// /safe/x and /b/x share one digest; /b/y, /safe/y and /safe/y2 share another. A real run with ten
// workers must delete both /b copies. /safe/y and /safe/y2 both stay, even though they duplicate
// each other.
TEST(Survivor, ProtectedCopiesAreNeverDeletedInARun) {
    ScanState state;
    RecordingView view;
    FakeService service;
    service.add_dir("/", "safe");
    service.add_dir("/", "b");
    service.add_file("/safe", "x", "one");
    service.add_file("/b", "x", "one");
    service.add_file("/b", "y", "two");
    service.add_file("/safe", "y", "two");
    service.add_file("/safe", "y2", "two");
    SlimmingOptions options;
    options.origin = service.origin;
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    options.finder_settle_ms = 0;
    options.keep.protect = {"/safe"};
    state.login_cookies = "PANWEB=1";
    SlimmingRun run(state, view, service, options);
    EXPECT_EQ(run.run_slimming(10), RunOutcome::finished);
    EXPECT_EQ(service.remaining_files(), (std::vector<std::string>{"/safe/x", "/safe/y", "/safe/y2"}));
}

// Only the tree under /in is walked. /in/x has no other copy there, so it stays beside /x at the
// root. /in/y and /in/z form a group, and by default the last recorded, /in/z, stays.
TEST(Survivor, TheWalkStartsAtTheRootGiven) {
    ScanState state;
    RecordingView view;
    FakeService service;
    service.add_dir("/", "in");
    service.add_file("/", "x", "one");
    service.add_file("/in", "x", "one");
    service.add_file("/in", "y", "two");
    service.add_file("/in", "z", "two");
    SlimmingOptions options;
    options.origin = service.origin;
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    options.finder_settle_ms = 0;
    options.root = "/in";
    state.login_cookies = "PANWEB=1";
    SlimmingRun run(state, view, service, options);
    EXPECT_EQ(run.run_slimming(10), RunOutcome::finished);
    EXPECT_EQ(service.remaining_files(), (std::vector<std::string>{"/in/x", "/in/z", "/x"}));
}

// Two groups of two: x as /a/a1 and /b/b1, y as /a/a2 and /b/b2. By default each group keeps the
// /b copy.
TEST(Survivor, VerifySkipsAGroupThatChangedBeforeItsDeletes) {
    ScanState state;
    RecordingView view;
    FakeService service;
    service.add_dir("/", "a");
    service.add_dir("/", "b");
    service.add_file("/a", "a1", "x", 5);
    service.add_file("/a", "a2", "y", 5);
    service.add_file("/b", "b1", "x", 5);
    service.add_file("/b", "b2", "y", 5);
    // The second listing of a directory is the check: just before it, x's kept copy gets other content.
    std::map<std::string, int> lists;
    // Guards the per-directory counts and the one-time change, since the hook may be called from
    // several threads.
    std::mutex lock;
    bool changed = false;
    service.intercept = [&](const std::string& url, const std::string&, std::string&, std::string&) {
        if (url.find("/api/list?") == std::string::npos)
            return false;
        std::lock_guard<std::mutex> guard(lock);
        std::string query = url.substr(url.find('?') + 1);
        // Only the first directory to be listed a second time triggers the change; changed stops
        // any later trigger.
        if (++lists[FakeService::query_value(query, "dir")] == 2 && !changed) {
            changed = true;
            service.replace_file("/b/b1", "changed");
        }
        return false;
    };
    SlimmingOptions options;
    options.origin = service.origin;
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    options.finder_settle_ms = 0;
    options.verify = true;
    state.login_cookies = "PANWEB=1";
    SlimmingRun run(state, view, service, options);
    // One worker keeps the listing order fixed, so the change lands before the x group's deletion.
    EXPECT_EQ(run.run_slimming(1), RunOutcome::finished);
    // The x group is skipped, so /a/a1 survives and its kept copy /b/b1 is left as changed. The y
    // group goes ahead: /a/a2 is removed and /b/b2 kept.
    EXPECT_EQ(service.remaining_files(), (std::vector<std::string>{"/a/a1", "/b/b1", "/b/b2"}));
    // The y group's deletion is recorded first (index 0) and the skipped /a/a1 second (index 1).
    ASSERT_EQ(state.duplicate_details.size(), 2u);
    EXPECT_EQ(state.duplicate_list[1], "/a/a1");
    EXPECT_EQ(state.duplicate_details[1].outcome, DeleteOutcome::skipped);
    EXPECT_NE(state.duplicate_details[1].failure.find("/b/b1 has other content"), std::string::npos)
        << state.duplicate_details[1].failure;
    EXPECT_EQ(state.duplicate_details[0].outcome, DeleteOutcome::deleted);
}

} // namespace
} // namespace vestrel

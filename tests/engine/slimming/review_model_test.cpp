// The review of a run's deletions: the copies that stay under every rule are the finder's, the user's changes
// (a chosen copy, protected and preferred folders, a group left whole, a filter) move exactly what they
// should, and the plan made from the review is read back and carried out as shown.
#include "engine/duplicate_finder.h"
#include "engine/review_model.h"
#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"
#include "mock/run_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vestrel {
namespace {

using testing::FakeService;
using testing::RecordingView;

// An account listed by a dry run. Copies, in the order a one-worker walk records them (the last stays by
// default):
//   A (300 bytes): /photos/a.jpg (time 10), /backup/a.jpg (20), /old/deep/a.jpg (30)
//   B (100 bytes): /photos/b.jpg (50), /backup/b.jpg (40)
//   C (5 bytes):   /backup/c.txt (1), /old/deep/c.txt (2)
//   D: /diff/x (7 bytes) and /diff2/x (8 bytes), sizes differ; /photos/solo has no copy.
struct Account : testing::RunHarness {
    Account() {
        options.dry_run = true;
        for (const char* dir : {"photos", "backup", "old", "diff", "diff2"})
            service.add_dir("/", dir);
        service.add_dir("/old", "deep");
        service.add_file("/photos", "a.jpg", "A", 300, 10);
        service.add_file("/photos", "b.jpg", "B", 100, 50);
        service.add_file("/photos", "solo", "S", 9, 1);
        service.add_file("/backup", "a.jpg", "A", 300, 20);
        service.add_file("/backup", "b.jpg", "B", 100, 40);
        service.add_file("/backup", "c.txt", "C", 5, 1);
        service.add_file("/diff", "x", "D", 7, 1);
        service.add_file("/diff2", "x", "D", 8, 1);
        service.add_file("/old/deep", "a.jpg", "A", 300, 30);
        service.add_file("/old/deep", "c.txt", "C", 5, 2);
        SlimmingRun run(state, view, service, options);
        EXPECT_EQ(run.run_slimming(3), RunOutcome::finished);
    }
};

// What a model deletes: each copy that goes, with the copy of its group that stays.
std::map<std::string, std::string> deletions(const ReviewModel& model) {
    std::map<std::string, std::string> out;
    const FileList& files = model.files();
    for (std::size_t g = 0; g < model.group_count(); ++g) {
        if (model.left_whole(g) != LeftWhole::no)
            continue;
        const std::string kept = files.path(model.file_of(g, model.kept_copy(g)));
        for (std::size_t c = 0; c < model.copy_count(g); ++c)
            if (model.copy_goes(g, c))
                out[files.path(model.file_of(g, c))] = kept;
    }
    return out;
}

std::map<std::string, std::string> deletions(const Plan& plan) {
    std::map<std::string, std::string> out;
    for (const auto& group : plan.groups)
        for (const auto& entry : group.remove)
            out[entry.path] = group.keep.path;
    return out;
}

// The copy of the group holding `path`, as (group, copy).
std::pair<std::size_t, std::size_t> find_copy(const ReviewModel& model, const std::string& path) {
    for (std::size_t g = 0; g < model.group_count(); ++g)
        for (std::size_t c = 0; c < model.copy_count(g); ++c)
            if (model.files().path(model.file_of(g, c)) == path)
                return {g, c};
    ADD_FAILURE() << path << " is in no group";
    return {0, 0};
}

std::string kept_path(const ReviewModel& model, std::size_t group) {
    return model.files().path(model.file_of(group, model.kept_copy(group)));
}

KeepPolicy policy(const std::string& rules, std::vector<std::string> prefer = {},
                  std::vector<std::string> protect = {}) {
    KeepPolicy out;
    std::string message;
    if (!rules.empty()) {
        EXPECT_TRUE(parse_keep_rules(rules, out.rules, message)) << message;
    }
    out.prefer = std::move(prefer);
    out.protect = std::move(protect);
    return out;
}

TEST(ReviewModel, GroupsComeLargestSavingFirstWithTheWalksSurvivor) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);
    ASSERT_EQ(model.group_count(), 3u);
    const std::vector<std::string> md5s = {testing::digest("A"), testing::digest("B"), testing::digest("C")};
    const std::vector<std::string> kept = {"/old/deep/a.jpg", "/backup/b.jpg", "/old/deep/c.txt"};
    for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(model.md5(g), md5s[g]);
        EXPECT_EQ(kept_path(model, g), kept[g]);
        EXPECT_TRUE(model.ticked(g));
        EXPECT_EQ(model.chosen_copy(g), ReviewModel::none);
    }
    EXPECT_EQ(model.copy_count(0), 3u);
    EXPECT_EQ(model.saving(0), 600u);
    EXPECT_EQ(model.summary(), (ReviewSummary{3, 4, 705, 0, 0, 1}));
    // Unchanged, the review deletes what the run would have.
    std::map<std::string, std::string> run;
    for (std::size_t i = 0; i < account.state.duplicate_list.size(); ++i)
        run[account.state.duplicate_list[i]] = account.state.kept_path(i);
    EXPECT_EQ(deletions(model), run);

    // Made from the run's own finder, without finding again: the same groups, copies and order.
    const ReviewModel from_run = ReviewModel::from_state(account.state);
    ASSERT_EQ(from_run.group_count(), model.group_count());
    for (std::size_t g = 0; g < model.group_count(); ++g) {
        ASSERT_EQ(from_run.copy_count(g), model.copy_count(g));
        for (std::size_t c = 0; c < model.copy_count(g); ++c)
            EXPECT_EQ(from_run.file_of(g, c), model.file_of(g, c));
    }
    EXPECT_EQ(from_run.summary(), model.summary());
}

// Every rule, preferred and protected folder gives the finder's own survivors and deletions.
TEST(ReviewModel, EveryPolicyKeepsWhatTheFinderKeeps) {
    Account account;
    const FileList& files = account.state.file_list;
    ReviewModel model = ReviewModel::from_files(files);
    const std::vector<std::uint32_t> order = walk_order(files);
    const std::vector<KeepPolicy> policies = {
        policy(""),
        policy("oldest"),
        policy("newest"),
        policy("shortest-path"),
        policy("longest-path"),
        policy("shallowest"),
        policy("deepest"),
        policy("name"),
        policy("", {"/photos"}),
        policy("oldest", {"/none", "/backup"}),
        policy("", {}, {"/backup"}),
        policy("newest", {"/old"}, {"/photos", "/backup"}),
        policy("", {}, {"/"}),
    };
    for (const auto& p : policies) {
        model.set_policy(p);
        std::map<std::string, std::string> finder;
        for (const auto& planned : plan_deletions(files, nullptr, &order, &p))
            finder[files.path(planned.entry)] = files.path(planned.kept);
        EXPECT_EQ(deletions(model), finder) << ::testing::PrintToString(model.policy_rules());
        EXPECT_EQ(model.summary().files, finder.size());
    }
}

TEST(ReviewModel, ARuleOrAFolderChangesTheKeptCopiesAndTheSummary) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);

    model.set_policy(policy("oldest"));
    EXPECT_EQ(kept_path(model, 0), "/photos/a.jpg");
    EXPECT_EQ(kept_path(model, 1), "/backup/b.jpg");
    EXPECT_EQ(kept_path(model, 2), "/backup/c.txt");
    EXPECT_EQ(model.summary(), (ReviewSummary{3, 4, 705, 0, 0, 1}));

    model.set_policy(policy("oldest", {"/old"}));
    EXPECT_EQ(kept_path(model, 0), "/old/deep/a.jpg");
    EXPECT_EQ(kept_path(model, 2), "/old/deep/c.txt");

    // Both copies of B protected: B is left whole, and A loses only its unprotected copy.
    model.set_policy(policy("oldest", {"/old"}, {"/photos/", "/backup"}));
    EXPECT_EQ(kept_path(model, 0), "/photos/a.jpg"); // a protected copy stays, the preferred one goes
    EXPECT_EQ(model.left_whole(1), LeftWhole::protected_);
    const auto [g, c] = find_copy(model, "/backup/a.jpg");
    EXPECT_TRUE(model.copy_protected(g, c));
    EXPECT_FALSE(model.copy_goes(g, c));
    EXPECT_EQ(model.summary(), (ReviewSummary{2, 2, 305, 0, 1, 1}));
    EXPECT_EQ(model.policy_rules(),
              (std::vector<std::string>{"keep oldest", "prefer /old", "protect /photos", "protect /backup"}));

    // Back to the walk's rule: everything as it was.
    model.set_policy(KeepPolicy());
    EXPECT_EQ(kept_path(model, 0), "/old/deep/a.jpg");
    EXPECT_EQ(model.summary(), (ReviewSummary{3, 4, 705, 0, 0, 1}));
}

TEST(ReviewModel, AChosenCopyStaysInItsGroupAlone) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);
    model.set_policy(policy("newest"));
    const auto [a, photos_a] = find_copy(model, "/photos/a.jpg");
    ASSERT_TRUE(model.choose_copy(a, photos_a));
    EXPECT_EQ(model.chosen_copy(a), photos_a);
    EXPECT_EQ(kept_path(model, a), "/photos/a.jpg");
    EXPECT_FALSE(model.copy_goes(a, photos_a));
    EXPECT_EQ(model.deleting(a), 2u);
    EXPECT_EQ(kept_path(model, 2), "/old/deep/c.txt"); // other groups follow the rule still
    EXPECT_EQ(model.summary(), (ReviewSummary{3, 4, 705, 0, 0, 1}));

    // The choice outlives a change of rule; a protected copy still stays beside it.
    model.set_policy(policy("oldest", {}, {"/backup"}));
    EXPECT_EQ(kept_path(model, a), "/photos/a.jpg");
    const auto [g, backup_a] = find_copy(model, "/backup/a.jpg");
    EXPECT_FALSE(model.copy_goes(g, backup_a));
    EXPECT_EQ(model.deleting(a), 1u);

    model.clear_choice(a);
    EXPECT_EQ(kept_path(model, a), "/backup/a.jpg");
    EXPECT_EQ(model.chosen_copy(a), ReviewModel::none);

    // A copy or group that is not there (a stale row of a view) changes nothing.
    const ReviewSummary before = model.summary();
    EXPECT_FALSE(model.choose_copy(a, model.copy_count(a)));
    EXPECT_FALSE(model.choose_copy(model.group_count(), 0));
    model.set_ticked(model.group_count(), false);
    model.clear_choice(model.group_count());
    EXPECT_EQ(model.summary(), before);
}

TEST(ReviewModel, AnUntickedGroupIsLeftWhole) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);
    model.set_ticked(1, false);
    EXPECT_EQ(model.left_whole(1), LeftWhole::unticked);
    EXPECT_EQ(model.summary(), (ReviewSummary{2, 3, 605, 1, 0, 1}));
    const Plan plan = model.plan("o", {});
    ASSERT_EQ(plan.groups.size(), 2u);
    for (const auto& group : plan.groups)
        EXPECT_NE(group.md5, testing::digest("B"));
    // Unticked wins over protected as the reason shown; ticking it again brings the deletions back.
    model.set_policy(policy("", {}, {"/photos", "/backup"}));
    EXPECT_EQ(model.left_whole(1), LeftWhole::unticked);
    model.set_ticked(1, true);
    EXPECT_EQ(model.left_whole(1), LeftWhole::protected_);
    model.set_policy(KeepPolicy());
    EXPECT_EQ(model.summary(), (ReviewSummary{3, 4, 705, 0, 0, 1}));
}

TEST(ReviewModel, TheFilterListsGroupsWithAMatchingPathAsFlatRows) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);
    using Row = ReviewModel::Row;
    auto rows = [&] {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t r = 0; r < model.row_count(); ++r) {
            const Row row = model.row(r);
            out.emplace_back(row.group, row.copy);
        }
        return out;
    };
    constexpr std::size_t none = ReviewModel::none;
    EXPECT_EQ(model.row_count(), 10u);

    model.set_filter("DEEP"); // ASCII letters in either case
    EXPECT_EQ(model.visible_count(), 2u);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::size_t, std::size_t>>{
                          {0, none}, {0, 0}, {0, 1}, {0, 2}, {2, none}, {2, 0}, {2, 1}}));

    model.set_filter("b.jpg");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::size_t, std::size_t>>{{1, none}, {1, 0}, {1, 1}}));

    // Typing on narrows the list; taking letters away widens it again.
    model.set_filter("jpg");
    EXPECT_EQ(model.visible_count(), 2u);
    model.set_filter("jpg");
    EXPECT_EQ(model.visible_count(), 2u);
    model.set_filter("B.JPG");
    EXPECT_EQ(model.visible_count(), 1u);
    EXPECT_EQ(model.visible_group(0), 1u);
    model.set_filter("jpg");
    EXPECT_EQ(model.visible_count(), 2u);
    EXPECT_EQ(model.row_count(), 7u);

    // A filter narrows the list, never the plan or the summary.
    model.set_filter("nowhere");
    EXPECT_EQ(model.row_count(), 0u);
    EXPECT_EQ(model.visible_count(), 0u);
    EXPECT_EQ(model.summary().files, 4u);
    EXPECT_EQ(model.plan("o", {}).deletion_count(), 4u);

    model.set_filter("");
    EXPECT_EQ(model.visible_count(), 3u);
    EXPECT_EQ(model.row_count(), 10u);
    EXPECT_EQ(model.row(9).group, 2u);
}

// The filter looks at a path as a whole: in its directory, in its name, across the "/" that joins them, and
// in a path kept whole because it does not rebuild from its directory's spelling.
TEST(ReviewModel, TheFilterMatchesAcrossTheJoinOfDirectoryAndName) {
    FileList files{
        {"m1", "/Photos/2019/beach.jpg", "", "1", 4, 1, "/photos/2019", 0},
        {"m1", "/backup/beach.jpg", "", "2", 4, 1, "/backup", 0},
        {"m2", "/x/y/z.txt", "", "3", 4, 1, "/x/y", 1},
        {"m2", "/Other//Place/z.txt", "", "4", 4, 1, "/other/place", 0}, // kept whole: another spelling
        {"m3", "/a", "", "5", 4, 1, "/", 0},
        {"m3", "/b", "", "6", 4, 1, "/", 1},
    };
    ReviewModel model = ReviewModel::from_files(files);
    const std::string m1 = files.md5(0), m2 = files.md5(2), m3 = files.md5(4);
    auto shown = [&] {
        std::set<std::string> groups;
        for (std::size_t i = 0; i < model.visible_count(); ++i)
            groups.insert(model.md5(model.visible_group(i)));
        return groups;
    };
    const struct {
        const char* filter;
        std::set<std::string> groups;
    } cases[] = {
        {"2019/b", {m1}},     {"9/BEACH", {m1}},   {"photos/2019/beach.jpg", {m1}},
        {"p/beach", {m1}},    {"/", {m1, m2, m3}}, {"y/z", {m2}},
        {"r//place/z", {m2}}, {"/a", {m3}},        {"backup/beach", {m1}},
        {"beach.jpg/", {}},   {"x/y/z.txt!", {}},
    };
    for (const auto& c : cases) {
        model.set_filter(c.filter);
        EXPECT_EQ(shown(), c.groups) << c.filter;
    }

    // In steps: the list shown stays until the filter ends, and a new text drops the one under way.
    model.set_filter("");
    model.begin_filter("beach");
    EXPECT_TRUE(model.filtering());
    EXPECT_FALSE(model.filter_step(1));
    EXPECT_EQ(shown(), (std::set<std::string>{m1, m2, m3}));
    EXPECT_EQ(model.filter(), "");
    model.begin_filter("z.txt");
    std::size_t steps = 1;
    while (!model.filter_step(1))
        ++steps;
    EXPECT_EQ(steps, 3u) << "one group a step, the three looked at again";
    EXPECT_FALSE(model.filtering());
    EXPECT_EQ(shown(), (std::set<std::string>{m2}));
    EXPECT_EQ(model.filter(), "z.txt");
}

// One file listed under two spellings of its path, or moved while the walk ran (the same fs_id at two
// paths), is one copy: a digest with no other copy is no group, so nothing can make it go.
TEST(ReviewModel, TheSameFileTwiceIsNoGroup) {
    FileList files{
        {"m1", "/a/x", "", "1", 4, 1, "/a", 0}, {"m1", "/a//x/", "", "1", 4, 1, "/a", 1},
        {"m2", "/a/y", "", "7", 4, 1, "/a", 2}, {"m2", "/b/y", "", "7", 4, 1, "/b", 0},
        {"m3", "/a/z", "", "8", 4, 1, "/a", 3}, {"m3", "/b/z", "", "9", 4, 1, "/b", 1},
    };
    ReviewModel model = ReviewModel::from_files(files);
    ASSERT_EQ(model.group_count(), 1u);
    EXPECT_EQ(model.md5(0), "m3");
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_TRUE(model.choose_copy(0, c));
        EXPECT_EQ(model.deleting(0), 1u);
        EXPECT_FALSE(model.copy_goes(0, c));
    }
}

// The plan as shown: written, read back, and carried out by apply against the account, which then holds
// exactly the copies the review said would stay.
TEST(ReviewModel, ThePlanAsShownIsReadBackAndAppliedAsShown) {
    Account account;
    ReviewModel model = ReviewModel::from_files(account.state.file_list);
    model.set_policy(policy("oldest", {}, {"/old"}));
    const auto [a, backup_a] = find_copy(model, "/backup/a.jpg");
    ASSERT_TRUE(model.choose_copy(a, backup_a));
    model.set_ticked(2, false);
    const std::map<std::string, std::string> shown = deletions(model);
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"/photos/a.jpg", "/backup/a.jpg"},
                                                         {"/photos/b.jpg", "/backup/b.jpg"}}));

    const std::string text = plan_json(model.plan(account.service.origin, model.policy_rules()));
    Plan plan;
    std::string message;
    ASSERT_TRUE(read_plan(text, plan, message)) << message;
    EXPECT_EQ(deletions(plan), shown);
    EXPECT_EQ(plan.rules, (std::vector<std::string>{"keep oldest", "protect /old"}));
    for (const auto& group : plan.groups)
        for (const auto& entry : group.remove)
            EXPECT_FALSE(entry.fs_id.empty()) << entry.path; // apply checks each copy's identity

    std::set<std::string> expected;
    for (const auto& entry : account.state.file_list)
        if (shown.count(entry.path) == 0)
            expected.insert(entry.path);
    ScanState state;
    state.login_cookies = "PANWEB=1";
    SlimmingOptions options = account.options;
    options.dry_run = false;
    RecordingView view;
    view.delay_text = "0";
    SlimmingRun run(state, view, account.service, options);
    EXPECT_EQ(run.apply_plan(plan, 3), RunOutcome::finished);
    const std::vector<std::string> remaining = account.service.remaining_files();
    EXPECT_EQ(std::set<std::string>(remaining.begin(), remaining.end()), expected);
}

} // namespace
} // namespace vestrel

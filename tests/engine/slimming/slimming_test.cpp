// The run against a fake service: stage order and texts, the slot rules, paging, errors, and the deletions.
#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"
#include "mock/run_harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vestrel {
namespace {

using testing::FakeRequest;
using testing::FakeService;
using testing::RecordingView;

using Harness = testing::RunHarness;

// Runs the whole duplicate-slimming job, SlimmingRun, against a FakeService through RunHarness.
// The harness holds the shared run state, a RecordingView of stage markers, log and output, the
// options, and the fake service, which records each request. A run fetches the page token, lists
// the root, fans the other directories out to numbered worker slots and keeps one file per digest.
// It then sends deletes for the rest from worker slots and reports counts to the view. Tests shape
// the fake tree or hook its answers, then check requests, counters and view texts;
// full_stage_order is the view's sequence for an undisturbed run.
const std::vector<std::string> full_stage_order = {"top:42",  "mark:0", "mark:1", "top:74",  "mark:2",
                                                   "top:107", "timer:", "mark:3", "top:139", "mark:4",
                                                   "top:170", "mark:5", "hide:"};

TEST(SlimmingRun, EmptyAccountRunsEveryStageWithItsTexts) {
    // With no files, every stage still runs and every log line still appears.
    Harness h;
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.view.stages(), full_stage_order);
    EXPECT_EQ(h.view.log(),
              ">>参数获取成功\r\n>>查找重复文件中,等等\r\n>>查找完辣,你的网盘很干净,没有重复的文件哟~\r\n"
              ">>开始删除文件\r\n>>成功干掉了0个重复文件哦~\r\n>>程序运行完毕\r\n");
    EXPECT_EQ(h.view.output(), "\r\n[遍历文件]\r\n\r\n[文件删除]\r\n");
    EXPECT_EQ(h.view.of("label"), std::vector<std::string>{"重复数目: 0"});
    // No duplicates means no delete request at all.
    EXPECT_TRUE(h.requests_of("/api/filemanager").empty());
}

TEST(SlimmingRun, KeepsOneCopyPerDigestAndDeletesTheRest) {
    Harness h;
    h.view.output_duplicates = true;
    h.service.add_file("/", "root-copy.txt", "aaa");
    h.service.add_dir("/", "docs");
    h.service.add_dir("/", "pics");
    h.service.add_file("/docs", "newest.txt", "aaa");
    h.service.add_file("/docs", "oldest.txt", "aaa");
    // Digests are compared exactly, so "AAA" is not a copy of "aaa" and Case.txt is kept as
    // unique.
    h.service.add_file("/docs", "Case.txt", "AAA"); // another digest
    h.service.add_file("/pics", "p1.jpg", "bbb");
    h.service.add_file("/pics", "p2.jpg", "bbb");
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // Of each digest the entry recorded last stays: the oldest within a directory, never the root's when a
    // copy exists elsewhere.
    std::vector<std::string> expected_left = {"/docs/Case.txt", "/docs/oldest.txt", "/pics/p2.jpg"};
    EXPECT_EQ(h.service.remaining_files(), expected_left);
    // root-copy.txt and newest.txt from "aaa" and p1.jpg from "bbb" give the three deletes.
    EXPECT_EQ(h.state.deleted_count.load(), 3);
    EXPECT_NE(h.view.log().find(">>成功干掉了3个重复文件哦~\r\n>>程序运行完毕\r\n"), std::string::npos);
    EXPECT_EQ(h.view.of("label"), std::vector<std::string>{"重复数目: 3"});
    std::string out = h.view.output();
    EXPECT_NE(out.find("\r\n[重复文件]\r\n"), std::string::npos);
    for (const auto& path : h.state.duplicate_list)
        EXPECT_NE(out.find(path + "\r\n"), std::string::npos);
    auto outputs = h.view.of("output");
    // One "删除文件+1" output line is written per successful delete.
    EXPECT_EQ(std::count(outputs.begin(), outputs.end(), "删除文件+1\r\n"), 3);
    // Every delete carries the token and a fresh logid.
    std::set<std::string> logids;
    for (auto& r : h.requests_of("/api/filemanager")) {
        EXPECT_EQ(r.method, HttpMethod::post);
        EXPECT_NE(r.url.find("&bdstoken=tok123&logid="), std::string::npos);
        // The logid is read back from the query string after '?'.
        std::string logid = FakeService::query_value(r.url.substr(r.url.find('?') + 1), "logid");
        // 44 in the usual case; a random number written with fewer digits makes it shorter.
        EXPECT_TRUE(logid.size() >= 40 && logid.size() <= 48) << logid;
        logids.insert(logid);
    }
    // Three deletes with three distinct logids show that each request gets a new one.
    EXPECT_EQ(logids.size(), 3u);
    for (const auto& d : h.state.duplicate_details)
        EXPECT_EQ(d.outcome, DeleteOutcome::deleted);
}

TEST(SlimmingRun, WithoutOutputDuplicatesTheListIsNotWritten) {
    Harness h;
    h.service.add_file("/", "a", "x");
    h.service.add_file("/", "b", "x");
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // Without output_duplicates, the duplicate section holds one fixed line instead of the paths.
    EXPECT_NE(h.view.output().find("\r\n[重复文件]\r\n用户选择不输出\r\n[文件删除]\r\n"), std::string::npos);
}

TEST(SlimmingRun, NoMoreThanNWorkersAndSlotsNumberedOneToN) {
    Harness h;
    h.service.latency_ms = 5;
    // Forty directories each hold files with digests m0, m1 and m2, so three files stay and 117
    // are deleted, enough to keep four slots busy.
    for (int d = 0; d < 40; ++d) {
        h.service.add_dir("/", "d" + std::to_string(d));
        for (int f = 0; f < 3; ++f)
            h.service.add_file("/d" + std::to_string(d), "f" + std::to_string(f), "m" + std::to_string(f));
    }
    std::mutex lock;
    std::set<int> listing_slots, deletion_slots;
    // on_dispatch reports the slot number and whether the dispatch is a listing or a delete.
    h.options.on_dispatch = [&](int slot, bool listing) {
        std::lock_guard<std::mutex> guard(lock);
        (listing ? listing_slots : deletion_slots).insert(slot);
    };
    EXPECT_EQ(h.run(4), RunOutcome::finished);
    EXPECT_LE(h.service.max_lists_in_flight(), 4);
    EXPECT_LE(h.service.max_deletes_in_flight(), 4);
    // Listing must be over before any delete is sent.
    EXPECT_FALSE(h.service.lists_and_deletes_overlapped());
    // Slots are numbered from 1 and never above the worker count passed to run.
    EXPECT_EQ(*listing_slots.begin(), 1);
    EXPECT_LE(*listing_slots.rbegin(), 4);
    EXPECT_EQ(*deletion_slots.begin(), 1);
    EXPECT_LE(*deletion_slots.rbegin(), 4);
    EXPECT_EQ(h.service.remaining_files().size(), 3u);
}

// Without pauses a worker goes on with the next directory itself. The directories it records meanwhile must
// still reach the free slots, not wait for that one worker.
TEST(SlimmingRun, DirectoriesFoundWhileAWorkerGoesOnReachTheFreeSlots) {
    Harness h;
    h.service.latency_ms = 20;
    h.service.add_dir("/", "a");
    for (int d = 0; d < 12; ++d) {
        h.service.add_dir("/a", "s" + std::to_string(d));
        h.service.add_file("/a/s" + std::to_string(d), "f", "m" + std::to_string(d % 3));
    }
    EXPECT_EQ(h.run(6), RunOutcome::finished);
    // All twelve subdirectories come from one listing of /a. With 20 ms of latency, at least three
    // listings in flight at once show that they were handed to other slots rather than worked
    // through by the worker that found them.
    EXPECT_GE(h.service.max_lists_in_flight(), 3);
    EXPECT_LE(h.service.max_lists_in_flight(), 6);
    for (const auto& [dir, count] : h.lists_per_dir())
        EXPECT_EQ(count, 1) << dir;
    // Fourteen directories are listed: the root, /a and its twelve subdirectories.
    EXPECT_EQ(h.lists_per_dir().size(), 14u);
    // Digests m0 to m2 repeat every third directory, so three files remain.
    EXPECT_EQ(h.service.remaining_files().size(), 3u);
}

TEST(SlimmingRun, EveryDirectoryIsListedOnceEvenWhenFoundLate) {
    Harness h;
    h.service.latency_ms = 10;
    // A deep chain: each directory appears only in its parent's listing, after the dispatch loop has caught
    // up.
    std::string dir = "/";
    for (int level = 0; level < 8; ++level) {
        h.service.add_dir(dir, "L" + std::to_string(level));
        h.service.add_dir(dir, "side" + std::to_string(level));
        // Each level's chain directory becomes the parent for the next, giving /L0, /L0/L1 and so
        // on.
        dir = (dir == "/" ? "" : dir) + "/L" + std::to_string(level);
        h.service.add_file(dir, "f", "digest" + std::to_string(level % 2));
    }
    // A listing that names a directory twice, and one that names its own parent.
    h.service.add_raw("/L0", {"/L0/L1", ""});
    h.service.add_raw("/L0/L1", {"/L0", ""});
    EXPECT_EQ(h.run(10), RunOutcome::finished);
    auto lists = h.lists_per_dir();
    EXPECT_EQ(lists.size(), 17u); // the root, 8 chain levels, 8 side directories
    for (const auto& [path, count] : lists)
        EXPECT_EQ(count, 1) << path;
    // directory_count leaves out the root: 8 chain and 8 side directories make 16.
    EXPECT_EQ(h.state.directory_count.load(), 16u);
    // The eight files alternate between two digests, so two of them remain.
    EXPECT_EQ(h.service.remaining_files().size(), 2u);
}

TEST(SlimmingRun, ADirectoryOfManyEntriesIsReadPageByPage) {
    Harness h;
    // 150 files take one full page of 100 and a second page of 50.
    for (int i = 0; i < 150; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "m" + std::to_string(i));
    h.service.add_dir("/", "exactly100");
    // A directory of exactly 100 entries fills page 1, so page 2 is still asked for, and it comes
    // back empty.
    for (int i = 0; i < 100; ++i)
        h.service.add_file("/exactly100", "g" + std::to_string(i), "n" + std::to_string(i));
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.state.file_count.load(), 250u);
    std::vector<std::string> pages;
    for (auto& r : h.requests_of("/api/list?"))
        pages.push_back(url_decode(FakeService::query_value(r.url.substr(r.url.find('?') + 1), "dir"), true) +
                        "#" + FakeService::query_value(r.url.substr(r.url.find('?') + 1), "page"));
    std::sort(pages.begin(), pages.end());
    // Pages are sorted because the directories are listed in parallel, with no fixed order between
    // them.
    EXPECT_EQ(pages, (std::vector<std::string>{"/#1", "/#2", "/exactly100#1", "/exactly100#2"}));
}

TEST(SlimmingRun, AnEntryRepeatedAcrossPagesIsOneFile) {
    Harness h;
    // 100 files on page 1; page 2 repeats the last one (the listing shifted) and adds one more copy
    // elsewhere.
    for (int i = 0; i < 100; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "m" + std::to_string(i));
    h.service.add_raw("/", {"/f99", testing::digest("m99")});
    h.service.add_file("/", "copy-of-f5", "m5");
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // 100 distinct files plus the copy make 101; the f99 repeated on page 2 is not counted again.
    EXPECT_EQ(h.state.file_count.load(), 101u);
    // copy-of-f5 is recorded after f5, so it is kept and f5 is deleted.
    EXPECT_EQ(h.service.deleted(), std::vector<std::string>{"/f5"});
}

TEST(SlimmingRun, AListingErrorStopsTheRunBeforeAnyDelete) {
    // A JSON error answer and a non-JSON page each stop the run when errors are not skipped.
    for (std::string answer :
         {std::string(R"({"errno":-9,"request_id":1})"), std::string("<html>oops</html>")}) {
        Harness h;
        h.service.add_file("/", "a", "x");
        h.service.add_dir("/", "bad");
        h.service.add_dir("/", "good");
        h.service.add_file("/good", "b", "x");
        h.service.list_overrides["/bad"] = answer;
        EXPECT_EQ(h.run(), RunOutcome::listing_failed);
        EXPECT_TRUE(h.requests_of("/api/filemanager").empty());
        EXPECT_TRUE(h.state.listing_error.load());
        // The line names the directory after the system's own text.
        std::string expected = answer[0] == '{' ? ">>>请求提交错误. 错误参考→" + answer + " /bad\r\n"
                                                : ">>>解析文件错误. /bad\r\n";
        EXPECT_NE(h.view.log().find(expected), std::string::npos) << h.view.log();
        // The run stops before the duplicate search, so that stage's line never appears.
        EXPECT_EQ(h.view.log().find(">>查找重复文件中"), std::string::npos);
        EXPECT_EQ(outcome_message(RunOutcome::listing_failed), "解析出现错误,请重试!");
    }
}

TEST(SlimmingRun, SkippedListingErrorsOnlyAddTheirLine) {
    Harness h;
    h.view.skip_errors = true;
    h.service.add_file("/", "a", "x");
    h.service.add_dir("/", "bad");
    h.service.add_dir("/", "good");
    h.service.add_file("/good", "b", "x");
    // An empty answer is a parse error. With skipping on, the line adds the status in parentheses
    // and the run goes on.
    h.service.list_overrides["/bad"] = "";
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_NE(h.view.log().find(">>>解析文件错误. /bad (200 OK)\r\n"), std::string::npos) << h.view.log();
    // /good/b is recorded after /a, so /a is the copy that goes.
    EXPECT_EQ(h.service.deleted(), std::vector<std::string>{"/a"});
    EXPECT_EQ(h.state.listing_errors.size(), 1u);
}

TEST(SlimmingRun, WithoutATokenNothingIsListed) {
    // An empty page, a page without the token and a page whose token is empty all count as no
    // token.
    for (const std::string& page :
         {std::string(""), std::string("<html>no token</html>"), std::string(R"("bdstoken":"")")}) {
        Harness h;
        h.service.home_page = page;
        EXPECT_EQ(h.run(), RunOutcome::token_failed);
        EXPECT_TRUE(h.requests_of("/api/list").empty());
        // A failed token fetch writes nothing to the log.
        EXPECT_EQ(h.view.log(), "");
        EXPECT_EQ(outcome_message(RunOutcome::token_failed), "参数获取失败,请重试!");
    }
}

TEST(SlimmingRun, TheTokenIsTheFirstMatchIgnoringCase) {
    Harness h;
    h.service.home_page = "x\n\"BDSTOKEN\":\"first\"\n\"bdstoken\":\"second\"";
    SlimmingRun run(h.state, h.view, h.service, h.options);
    // fetch_token is called directly so that no other request runs. The uppercase "BDSTOKEN" comes
    // first in the page and wins.
    run.fetch_token();
    EXPECT_EQ(h.state.page_token, "first");
    EXPECT_EQ(h.state.token_state.load(), TokenState::stored);
}

TEST(SlimmingRun, AFailedRootEndsTheRunEvenWhenErrorsAreSkipped) {
    struct Case {
        std::string answer, status;
    } cases[] = {
        {"", "712 服务器未响应!"}, {R"({"errno":-6,"request_id":1})", "errno -6"}, {"<html>", "200 OK"}};
    for (const auto& c : cases) {
        Harness h;
        h.view.skip_errors = true;
        h.service.add_file("/", "a", "x");
        h.service.intercept = [&](const std::string& url, const std::string&, std::string& answer,
                                  std::string& status) {
            // Only the root listing is intercepted; every other request goes to the fake service
            // as usual.
            if (url.find("/api/list?dir=%2F&") == std::string::npos)
                return false;
            answer = c.answer;
            // The given status stands only for the empty answer; the other answers come with "200
            // OK".
            status = c.answer.empty() ? c.status : "200 OK";
            return true;
        };
        SlimmingRun run(h.state, h.view, h.service, h.options);
        EXPECT_EQ(run.run_slimming(10), RunOutcome::root_failed) << c.answer;
        // root_status gives "errno -6" for the JSON refusal and the status line when the answer
        // could not be read.
        EXPECT_EQ(run.root_status(), c.status);
        // Only the first two stages are reached, even though skip_errors is on.
        EXPECT_EQ(h.view.stages(), (std::vector<std::string>{"top:42", "mark:0"}));
        ASSERT_EQ(h.state.listing_errors.size(), 1u);
        EXPECT_NE(h.state.listing_errors[0].find(" /"), std::string::npos) << h.view.log();
    }
}

TEST(SlimmingRun, OnlyTheTokenAndRootRequestsUpdateTheLoginCookies) {
    Harness h;
    h.service.set_cookie = "fresh=1";
    h.service.add_dir("/", "d");
    h.service.add_file("/", "a", "x");
    h.service.add_file("/d", "b", "x");
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // Each response sets "fresh=1". The token request and the root listing each merge it into the
    // starting "PANWEB=1; NBSID=s", hence the two copies. The later listing's merge is dropped.
    EXPECT_EQ(h.state.login_cookies, "fresh=1; fresh=1; PANWEB=1; NBSID=s");
    auto requests = h.service.requests();
    for (auto& r : requests) {
        EXPECT_TRUE(r.cookies_supplied);
        // Every engine request is bounded, can be cancelled and follows no redirect to another origin.
        EXPECT_TRUE(r.bounds.same_origin_only) << r.url;
        // Each request's body is capped at 32 MiB.
        EXPECT_EQ(r.bounds.max_body_bytes, 32u * 1024 * 1024);
        EXPECT_GT(r.bounds.deadline_seconds, 0);
        EXPECT_NE(r.bounds.cancel, nullptr);
    }
    // The root listing sends the login cookies as the token request left them; the other listings a copy
    // of them as the root listing left them.
    auto lists = h.requests_of("/api/list?");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].cookies, "fresh=1; PANWEB=1; NBSID=s");
    EXPECT_EQ(lists[1].cookies, "fresh=1; fresh=1; PANWEB=1; NBSID=s");
    // Workers send the cookies as the root listing left them; their own merges are dropped.
    for (auto& r : h.requests_of("/api/filemanager"))
        EXPECT_EQ(r.cookies, "fresh=1; fresh=1; PANWEB=1; NBSID=s");
}

TEST(SlimmingRun, FailedDeletesAreNeitherCountedNorLogged) {
    Harness h;
    // Six copies of one digest mean five deletes, and f5 is kept.
    for (int i = 0; i < 6; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "same");
    // /f1 keeps getting errno 111 until its retries run out. /f2 gets an empty answer, so its
    // failure text is the status line.
    h.service.delete_answer = [](const std::string& path) -> std::string {
        if (path == "/f1")
            return R"({"errno":111,"info":[]})";
        if (path == "/f2")
            return "";
        return R"({"errno":0,"info":[],"taskid":3})";
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.state.deleted_count.load(), 3);
    EXPECT_EQ(h.state.failed_count.load(), 2);
    // The logged total counts successes only, not the two failures.
    EXPECT_NE(h.view.log().find(">>成功干掉了3个重复文件哦~"), std::string::npos);
    std::map<std::string, std::string> failures;
    for (std::size_t i = 0; i < h.state.duplicate_list.size(); ++i)
        if (h.state.duplicate_details[i].outcome == DeleteOutcome::failed)
            failures[h.state.duplicate_list[i]] = h.state.duplicate_details[i].failure;
    EXPECT_EQ(failures, (std::map<std::string, std::string>{{"/f1", "errno 111"}, {"/f2", "200 OK"}}));
}

TEST(SlimmingRun, TheTotalCountsDeletesStillInFlight) {
    Harness h;
    h.service.latency_ms = 150;
    for (int i = 0; i < 5; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "same");
    // "abc" reads as zero, so deletes go out with no pause between them.
    h.view.delay_text = "abc"; // no pause between dispatches
    EXPECT_EQ(h.run(10), RunOutcome::finished);
    // All four deletes are still in flight when dispatching ends. The final line reports 4, so the
    // run waited for their answers before writing the total.
    EXPECT_NE(h.view.log().find(">>成功干掉了4个重复文件哦~"), std::string::npos);
}

TEST(SlimmingRun, TheDelayIsReadBeforeEachDispatch) {
    Harness h;
    for (int i = 0; i < 4; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "same");
    // read_decimal skips the leading space and stops at "ms", giving 60 ms.
    h.view.delay_text = " 60ms";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.run(10), RunOutcome::finished);
    // Three deletes at 60 ms each give 180 ms; 170 leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(170));
    // read_decimal takes optional whitespace and a sign, then digits up to the first other
    // character. Without a digit it gives 0, and values that overflow are clamped to 2147483647.
    EXPECT_EQ(read_decimal(" -12x"), -12);
    EXPECT_EQ(read_decimal("+7"), 7);
    EXPECT_EQ(read_decimal(""), 0);
    EXPECT_EQ(read_decimal("x5"), 0);
    EXPECT_EQ(read_decimal("99999999999"), 2147483647);
}

TEST(SlimmingRun, ADryRunSendsNoDelete) {
    Harness h;
    h.options.dry_run = true;
    h.service.add_file("/", "a", "x");
    h.service.add_file("/", "b", "x");
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_TRUE(h.requests_of("/api/filemanager").empty());
    ASSERT_EQ(h.state.duplicate_details.size(), 1u);
    // The duplicate is only marked planned.
    EXPECT_EQ(h.state.duplicate_details[0].outcome, DeleteOutcome::planned);
    EXPECT_NE(h.view.log().find(">>dry run: would delete 1 duplicate files\r\n>>程序运行完毕\r\n"),
              std::string::npos)
        << h.view.log();
    EXPECT_EQ(h.view.log().find("成功干掉了"), std::string::npos);
    // /b is recorded after /a, so /b is kept and /a is the one that would be deleted.
    EXPECT_EQ(h.state.kept_path(0), "/b");
    EXPECT_EQ(h.state.duplicate_list[0], "/a");
    EXPECT_EQ(h.service.remaining_files().size(), 2u);
}

TEST(SlimmingRun, StoppingEndsEveryThreadBeforeTheListsGo) {
    Harness h;
    h.options.pause_ms = 50; // workers sit in their pauses
    h.service.latency_ms = 20;
    for (int d = 0; d < 30; ++d) {
        h.service.add_dir("/", "d" + std::to_string(d));
        for (int f = 0; f < 20; ++f)
            h.service.add_file("/d" + std::to_string(d), "f" + std::to_string(f), "m");
    }
    SlimmingRun run(h.state, h.view, h.service, h.options);
    RunOutcome outcome = RunOutcome::finished;
    std::thread runner([&] { outcome = run.run_slimming(10); });
    // The stop is asked for only after at least one directory of 20 files has been recorded, so
    // listing is under way.
    while (h.state.file_count.load() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto asked = std::chrono::steady_clock::now();
    run.request_stop();
    runner.join();
    // Workers sleeping in 50 ms pauses must still wake on the stop, well within two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000));
    EXPECT_EQ(outcome, RunOutcome::stopped);
    EXPECT_TRUE(h.requests_of("/api/filemanager").empty());
    // release_scan_lists empties the file list, which is safe to do only once every worker thread
    // has ended.
    h.state.release_scan_lists();
    EXPECT_EQ(h.state.file_list.size(), 0u);
}

TEST(SlimmingRun, ParseListingRecordsFilesAndDirectoriesAsTheyCome) {
    Harness h;
    SlimmingRun run(h.state, h.view, h.service, h.options);
    // An empty list is a good page and sets no listing error.
    ListingPage empty = run.parse_listing(R"({"errno":0,"list":[]})", "/");
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(h.state.listing_error.load());
    const std::string m = testing::digest("m");
    run.parse_listing(R"({"errno":"0","list":[{"unlist":0,"path":"/d","isdir":1},)"
                      R"({"unlist":0,"path":"/f","md5":")" +
                          m +
                          R"(","server_filename":"f","size":7},)"
                          R"({"path":"/not-read","md5":")" +
                          m + R"("},{"unlist":0,"path":"/after","md5":")" + m + R"("}]})",
                      "/");
    // The directory entry is recorded in directory_list as the listing goes.
    EXPECT_EQ(h.state.directory_list, std::deque<std::string>{"/d"});
    // Only /f is recorded as a file. Neither the entry without "unlist" nor the /after entry
    // behind it is recorded, and no error is raised.
    ASSERT_EQ(h.state.file_list.size(), 1u);
    EXPECT_EQ(h.state.file_list[0].server_filename, "f");
    EXPECT_EQ(h.state.file_list[0].size, 7);
    EXPECT_FALSE(h.state.listing_error.load());
    // Calling list_worker with slot 0, outside the 1-based slot numbers, only writes the line
    // below to the log.
    run.list_worker(0);
    EXPECT_EQ(h.view.log(), ">>多线程出现异常");
}

// ---- a misbehaving service ----------------------------------------------------------------------------

std::string entry_json(const std::string& path, const std::string& isdir, const std::string& md5,
                       const std::string& extra = {}) {
    nlohmann::json item = {{"unlist", 0}, {"path", path}, {"server_filename", "n"}};
    // "-" leaves the field out. For isdir, "true" gives a JSON boolean and any other text is
    // parsed as an integer.
    if (isdir != "-")
        item["isdir"] = isdir == "true" ? nlohmann::json(true) : nlohmann::json(std::stoi(isdir));
    if (md5 != "-")
        item["md5"] = md5;
    std::string text = item.dump();
    // Extra members are spliced in before the object's closing brace, so they can carry raw JSON
    // such as size or fs_id.
    if (!extra.empty())
        text.insert(text.size() - 1, "," + extra);
    return text;
}

std::string answer_of(const std::vector<std::string>& entries) {
    // Builds a well-formed first page with errno 0 around the given entries.
    std::string out = R"({"errno":0,"list":[)";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += (i ? "," : "") + entries[i];
    return out + R"(],"request_id":9})";
}

// Hostile answers for directory /d: what is deleted, what is skipped, what stands as a directory.
TEST(SlimmingRun, HostileListAnswersNeverCostAWrongFile) {
    const std::string d1 = testing::digest("one"), d2 = testing::digest("two");
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> deleted; // delete requests sent
        std::size_t skipped;
        std::vector<std::string> directories; // recorded besides "/d"
        std::size_t conflicts = 0;
    } cases[] = {
        {"a directory with an md5",
         {entry_json("/d/sub", "1", d1), entry_json("/d/f", "0", d1), entry_json("/d/g", "-", d1)},
         {"/d/f", "/r"},
         0,
         {"/d/sub"}},
        {"isdir that does not match",
         {entry_json("/d/x", "0", "-"), entry_json("/d/y", "true", d1), entry_json("/d/w", "2", d1),
          entry_json("/d/z", "0", d1)},
         {"/r"},
         3,
         {}},
        {"placeholder digests",
         {entry_json("/d/a", "0", ""), entry_json("/d/b", "0", ""),
          entry_json("/d/c", "0", std::string(32, '0')), entry_json("/d/e", "0", std::string(32, '0')),
          entry_json("/d/f", "0", "-"), entry_json("/d/g", "0", d1.substr(1)),
          entry_json("/d/h", "0", d1.substr(1)), entry_json("/d/i", "0", "zz" + d1.substr(2)),
          entry_json("/d/j", "0", "zz" + d1.substr(2))},
         {},
         9,
         {}},
        {"same md5 with two sizes",
         {entry_json("/d/a", "0", d1, R"("size":10)"), entry_json("/d/b", "0", d1, R"("size":20)"),
          entry_json("/d/c", "0", d2, R"("size":5)"), entry_json("/d/e", "0", d2, R"("size":5)")},
         {"/d/c"},
         0,
         {},
         1},
        {"paths outside the listed directory",
         {entry_json("/elsewhere/f", "0", d1), entry_json("/d/sub/deep", "0", d1),
          entry_json("relative", "0", d1), entry_json("/d/../r", "0", d1), entry_json("/d/./f", "0", d1),
          entry_json("", "0", d1), entry_json(std::string("/d/nul\0x", 8), "0", d1),
          entry_json("/", "1", "-"), entry_json("/d", "1", "-"), entry_json("/d/ok", "0", d1)},
         {"/r"},
         9,
         {}},
        {"two spellings of one path",
         {entry_json("/d/f", "0", d1), entry_json("/d//f", "0", d1), entry_json("/d/f/", "0", d1),
          entry_json("/d/s/", "1", "-"), entry_json("/d//s", "1", "-")},
         {"/r"},
         0,
         {"/d/s/"}},
        {"one fs_id twice",
         {entry_json("/d/a", "0", d2, R"("fs_id":5)"), entry_json("/d/b", "0", d2, R"("fs_id":5)")},
         {},
         0,
         {}},
        {"a charset tag in a file name",
         {entry_json("/d/<meta charset=gbk>", "0", d2), entry_json("/d/文件 😀", "0", d2)},
         {"/d/<meta charset=gbk>"},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.service.add_file("/", "r", "one"); // a copy of d1 in the root, listed first
        h.service.add_dir("/", "d");
        h.service.add_dir("/d", "sub");
        h.service.add_dir("/d", "s");
        h.service.list_overrides["/d"] = answer_of(c.entries);
        EXPECT_EQ(h.run(), RunOutcome::finished);
        std::vector<std::string> sent = h.service.delete_requests();
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.deleted);
        EXPECT_EQ(h.state.skipped_entries.size(), c.skipped);
        for (const auto& line : h.state.skipped_entries)
            EXPECT_NE(h.view.log().find(">>>跳过条目. " + line + "\r\n"), std::string::npos) << line;
        // Index 0 of directory_list is /d itself, so it is left out of the comparison.
        std::vector<std::string> dirs(h.state.directory_list.begin() + 1, h.state.directory_list.end());
        EXPECT_EQ(dirs, c.directories);
        EXPECT_EQ(h.state.digest_conflicts.size(), c.conflicts);
        EXPECT_FALSE(h.state.listing_error.load());
    }
}

// Directory shapes and the pages that must be read for each.
TEST(SlimmingRun, PagingFollowsFullPagesAndEndsOnARepeatingOne) {
    struct Case {
        const char* name;
        std::function<void(FakeService&)> shape;
        std::vector<std::string> pages; // of /p
        std::vector<std::string> deleted;
    } cases[] = {
        {"a full page 2 that begins with page 1's last entry, and a copy on page 3",
         [](FakeService& s) {
             for (int i = 0; i < 100; ++i)
                 s.add_file("/p", "f" + std::to_string(i), "p" + std::to_string(i));
             s.add_raw("/p", {"/p/f99", testing::digest("p99")});
             for (int i = 0; i < 99; ++i)
                 s.add_file("/p", "g" + std::to_string(i), "q" + std::to_string(i));
             s.add_file("/p", "copy", "p5");
         },
         {"1", "2", "3"},
         {"/p/f5"}},
        {"every page number answered with the same full page",
         [](FakeService& s) {
             std::vector<std::string> entries;
             for (int i = 0; i < 100; ++i)
                 entries.push_back(
                     entry_json("/p/f" + std::to_string(i), "0", testing::digest("p" + std::to_string(i))));
             s.list_overrides["/p"] = answer_of(entries);
         },
         {"1", "2"},
         {}},
        {"exactly one full page",
         [](FakeService& s) {
             for (int i = 0; i < 100; ++i)
                 s.add_file("/p", "f" + std::to_string(i), "p" + std::to_string(i % 99));
         },
         {"1", "2"},
         {"/p/f0"}},
        {"two and a half pages",
         [](FakeService& s) {
             for (int i = 0; i < 250; ++i)
                 s.add_file("/p", "f" + std::to_string(i), "p" + std::to_string(i % 249));
         },
         {"1", "2", "3"},
         {"/p/f0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.service.add_dir("/", "p");
        c.shape(h.service);
        EXPECT_EQ(h.run(), RunOutcome::finished);
        std::vector<std::string> pages;
        for (auto& r : h.requests_of("/api/list?dir=%2Fp&"))
            pages.push_back(FakeService::query_value(r.url.substr(r.url.find('?') + 1), "page"));
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(h.service.delete_requests(), c.deleted);
    }
}

TEST(SlimmingRun, ListRequestsFailingInTransitAreTriedAgain) {
    Harness h;
    h.options.list_retry_pause_ms = 20;
    h.service.add_dir("/", "flaky");
    h.service.add_dir("/", "refused");
    h.service.add_dir("/", "down");
    h.service.add_file("/flaky", "a", "x");
    h.service.add_file("/", "b", "x");
    h.service.list_overrides["/refused"] = R"({"errno":-9,"request_id":3})";
    std::mutex lock;
    std::map<std::string, int> tries;
    std::vector<std::chrono::steady_clock::time_point> flaky_times;
    h.service.intercept = [&](const std::string& url, const std::string&, std::string& answer,
                              std::string& status) {
        std::lock_guard<std::mutex> guard(lock);
        if (url.find("dir=%2Fflaky&") != std::string::npos) {
            flaky_times.push_back(std::chrono::steady_clock::now());
            // The flaky directory fails three ways in turn before a normal answer: a 502, errno
            // 31034 and a body cut short. All three are retried.
            switch (tries["flaky"]++) {
            case 0:
                status = "502 Bad Gateway";
                answer = "<html>502</html>";
                return true;
            case 1:
                answer = R"({"errno":31034,"request_id":1})";
                return true;
            case 2:
                answer = R"({"errno":0,"list":[{"unlist":0,"path":"/flaky/a",)";
                return true;
            default:
                return false;
            }
        }
        if (url.find("dir=%2Fdown&") != std::string::npos) {
            ++tries["down"];
            status = "712 服务器未响应!";
            return true;
        }
        // The errno -9 refusal is counted to show it is never retried.
        if (url.find("dir=%2Frefused&") != std::string::npos)
            ++tries["refused"];
        return false;
    };
    h.view.skip_errors = true;
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(tries["flaky"], 4);
    EXPECT_EQ(tries["down"], 4); // the first try and three more
    EXPECT_EQ(tries["refused"], 1);
    // The pause grows: 20, 40, 80 ms.
    ASSERT_EQ(flaky_times.size(), 4u);
    // The pause before each retry doubles from list_retry_pause_ms: 20, 40, then 80 ms.
    EXPECT_GE(flaky_times[3] - flaky_times[2], std::chrono::milliseconds(80));
    EXPECT_GE(flaky_times[2] - flaky_times[1], std::chrono::milliseconds(40));
    // /b is deleted because /flaky/a, once its listing succeeded, was recorded later and is kept.
    EXPECT_EQ(h.service.delete_requests(), std::vector<std::string>{"/b"});
    std::vector<std::string> errors = h.state.listing_errors;
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], ">>>解析文件错误. /down (712 服务器未响应!)");
    EXPECT_EQ(errors[1], R"(>>>请求提交错误. 错误参考→{"errno":-9,"request_id":3} /refused)");
}

TEST(SlimmingRun, TheLoggedAnswerIsCutTo300Bytes) {
    Harness h;
    h.view.skip_errors = true;
    h.service.add_dir("/", "long");
    std::string answer = R"({"errno":-7,"pad":")" + std::string(400, 'x') + R"("})";
    h.service.list_overrides["/long"] = answer;
    EXPECT_EQ(h.run(), RunOutcome::finished);
    ASSERT_EQ(h.state.listing_errors.size(), 1u);
    // The answer is cut to its first 300 bytes, followed by "..." and then the directory.
    EXPECT_EQ(h.state.listing_errors[0], ">>>请求提交错误. 错误参考→" + answer.substr(0, 300) + "... /long");
}

// A service that wants more time between deletes than the delay gives: every delete still goes through,
// each "too fast" doubles the pause, and the pause holds back every worker, not just the one that met it.
// The service decides by the order of arrival, never by the clock, and every time checked is a least time:
// a slow machine cannot make the test fail.
TEST(SlimmingRun, ThrottledDeletesAreRetriedWithAGrowingSharedPause) {
    using Clock = std::chrono::steady_clock;
    constexpr int floor_ms = 40; // the first pause; the pacer's gap is then 40, 80 and 160 ms
    Harness h;
    h.options.delete_retry_floor_ms = floor_ms;
    for (int i = 0; i < 5; ++i) // four deletes: two for each of the two workers
        h.service.add_file("/", "f" + std::to_string(i), "same");
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    std::string chain; // the first request's path: "too fast" three times, then accepted
    std::vector<Clock::time_point> chain_answers, chain_tries;
    std::string held;                     // the other worker's first request, answered after the chain's
    std::vector<Clock::time_point> later; // every other request, as it arrives
    // The three answers that mean "too fast" are a 429 status, a 503 status and errno 111.
    const std::string too_fast[] = {"429 Too Many Requests", "503 Service Unavailable", "errno 111"};
    h.service.intercept = [&](const std::string& url, const std::string& body, std::string& answer,
                              std::string& status) {
        if (url.find("/api/filemanager?") == std::string::npos)
            return false;
        const std::string path = FakeService::body_path(body);
        std::unique_lock<std::mutex> guard(lock);
        const auto now = Clock::now();
        ++arrived;
        changed.notify_all();
        // Waits are bounded, so that a fault ends the test instead of hanging it.
        if (arrived == 1) {
            chain = path;
            // Both workers' first requests are in before the first "too fast" goes out.
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived >= 2; });
        } else if (arrived == 2) {
            held = path;
            // The second worker's first request is answered only after the chain's fourth try, the
            // accepted one.
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return chain_tries.size() >= 4; });
        }
        if (path == chain) {
            chain_tries.push_back(now);
            changed.notify_all();
            if (chain_tries.size() <= 3) {
                // The k-th "too fast" uses the k-th of the three forms, so each form is shown to
                // count.
                const std::string& words = too_fast[chain_tries.size() - 1];
                if (words.starts_with("errno"))
                    answer = R"({"errno":111,"info":[],"request_id":1})";
                else
                    status = words;
                chain_answers.push_back(Clock::now());
                return true;
            }
        } else if (path != held) {
            later.push_back(now);
        }
        // The lock is released before the file is removed and the success answer is built.
        guard.unlock();
        h.service.remove_file(path);
        answer = R"({"errno":0,"info":[],"request_id":2})";
        return true;
    };
    // Two workers over four deletes.
    EXPECT_EQ(h.run(2), RunOutcome::finished);
    EXPECT_EQ(h.state.deleted_count.load(), 4);
    EXPECT_EQ(h.state.failed_count.load(), 0);
    EXPECT_EQ(h.service.remaining_files().size(), 1u);
    std::map<std::string, int> tries;
    for (const auto& path : h.service.delete_requests())
        ++tries[path];
    ASSERT_EQ(tries.size(), 4u);
    for (const auto& [path, count] : tries)
        EXPECT_EQ(count, path == chain ? 4 : 1) << path;
    EXPECT_NE(held, chain);
    ASSERT_EQ(chain_tries.size(), 4u);
    ASSERT_EQ(later.size(), 2u);
    // The pause doubles with each "too fast" in a row.
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(chain_tries[k + 1] - chain_answers[k], std::chrono::milliseconds(floor_ms << k)) << k;
    // After the chain's accepted try, the next turn of either worker is a whole gap (160 ms) away. Without
    // the shared pause the held worker would send its next delete as soon as its answer came, about as
    // soon as the chain's last try: 160 to 200 ms after the last "too fast".
    for (const auto& at : later)
        EXPECT_GE(at - chain_answers[2], std::chrono::milliseconds(2 * (floor_ms << 2)));
}

TEST(SlimmingRun, ADeleteThrottledFiveTimesFails) {
    Harness h;
    h.service.add_file("/", "a", "x");
    h.service.add_file("/", "b", "x");
    // Every delete is answered with errno 111, so /a is sent five times and then counted as
    // failed.
    h.service.delete_answer = [](const std::string&) { return std::string(R"({"errno":111,"info":[]})"); };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.service.delete_requests().size(), 5u);
    EXPECT_EQ(h.state.failed_count.load(), 1);
    EXPECT_EQ(h.state.duplicate_details[0].failure, "errno 111");
    // The summary line gives the failed count and the count with an unknown outcome.
    EXPECT_NE(h.view.log().find(">>>1 deletes failed, 0 with an unknown outcome\r\n"), std::string::npos);
}

// Deletes whose answer was lost: the directory is listed again at the end of the stage.
TEST(SlimmingRun, ALostDeleteAnswerIsResolvedByListingAgain) {
    Harness h;
    h.service.add_dir("/", "u");
    for (const char* name : {"done", "not-done", "never", "keep"})
        h.service.add_file("/u", name, "same");
    std::mutex lock;
    std::map<std::string, int> tries;
    h.service.intercept = [&](const std::string& url, const std::string& body, std::string&,
                              std::string& status) {
        if (url.find("/api/filemanager?") == std::string::npos)
            return false;
        std::string path = FakeService::body_path(body);
        std::lock_guard<std::mutex> guard(lock);
        int n = tries[path]++;
        // 713 means the body was cut short after the delete was carried out, so the answer is
        // lost. Listing /u again shows the file gone, and it counts as deleted without a second
        // request.
        if (path == "/u/done") { // carried out, and the answer cut short
            h.service.remove_file(path);
            status = "713 读取数据失败!";
            return true;
        }
        // 712 means no response. /u/not-done is still there after the second listing, so it is
        // sent again and succeeds. /u/never fails both times and ends as failed.
        if ((path == "/u/not-done" && n == 0) || path == "/u/never") {
            status = "712 服务器未响应!";
            return true;
        }
        return false;
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    std::map<std::string, DeleteOutcome> outcomes;
    for (std::size_t i = 0; i < h.state.duplicate_list.size(); ++i)
        outcomes[h.state.duplicate_list[i]] = h.state.duplicate_details[i].outcome;
    EXPECT_EQ(outcomes, (std::map<std::string, DeleteOutcome>{{"/u/done", DeleteOutcome::deleted},
                                                              {"/u/never", DeleteOutcome::failed},
                                                              {"/u/not-done", DeleteOutcome::deleted}}));
    EXPECT_EQ(tries["/u/done"], 1);     // gone when listed again: not sent again
    EXPECT_EQ(tries["/u/not-done"], 2); // still there: sent once more
    EXPECT_EQ(tries["/u/never"], 2);
    EXPECT_EQ(h.state.deleted_count.load(), 2);
    EXPECT_EQ(h.state.failed_count.load(), 1);
    // Listing again settled every lost answer, so no outcome is left unknown.
    EXPECT_EQ(h.state.unknown_count.load(), 0);
    EXPECT_EQ(h.service.remaining_files(), (std::vector<std::string>{"/u/keep", "/u/never"}));
}

TEST(SlimmingRun, ADeleteAnswerWithFailuresInItsInfoIsNoSuccess) {
    Harness h;
    h.service.add_file("/", "a", "x");
    h.service.add_file("/", "b", "x");
    h.service.delete_answer = [](const std::string&) {
        // errno 0 with a per-path failure in info counts as failed, not as deleted.
        return std::string(R"({"errno":0,"info":[{"errno":-7,"path":"/a"}],"request_id":1})");
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.state.deleted_count.load(), 0);
    EXPECT_EQ(h.state.failed_count.load(), 1);
}

// A stop ends a request in flight at once, however long the service would take.
TEST(SlimmingRun, AStopCancelsTheRequestsInFlight) {
    Harness h;
    for (int i = 0; i < 3; ++i)
        h.service.add_file("/", "f" + std::to_string(i), "same");
    // Once the first delete is dispatched, every answer is set to take 20 seconds.
    h.options.on_dispatch = [&](int, bool listing) {
        if (!listing)
            h.service.latency_ms = 20000;
    };
    SlimmingRun run(h.state, h.view, h.service, h.options);
    RunOutcome outcome = RunOutcome::finished;
    std::thread runner([&] { outcome = run.run_slimming(10); });
    while (h.requests_of("/api/filemanager").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto asked = std::chrono::steady_clock::now();
    run.request_stop();
    runner.join();
    // The stop must cancel that request in flight within a second rather than wait for its answer.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    EXPECT_EQ(outcome, RunOutcome::stopped);
}

// The drain's race: the last worker records a directory and frees its slot between the drain's looks. The
// directory must still be listed.
TEST(SlimmingRun, ADirectoryRecordedAsTheDrainLooksIsListed) {
    Harness h;
    h.service.latency_ms = 30;
    h.service.add_dir("/", "a");
    h.service.add_dir("/a", "late");
    h.service.add_file("/a/late", "f", "x");
    h.service.add_file("/", "g", "x");
    // on_drain_look runs as the drain looks at the slots. The hook waits up to about a second for
    // every slot to become idle, so a worker's last directory is recorded between the drain's
    // looks.
    h.options.on_drain_look = [&] {
        // Let every worker end (record and free its slot) right now.
        for (int i = 0; i < 500; ++i) {
            bool idle = true;
            // Slot numbers run from 1 to slots.size().
            for (std::size_t j = 1; j <= h.state.slots.size(); ++j)
                idle = idle && h.state.slots.state(j).load() == SlotState::idle;
            if (idle)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // /a/late is recorded by the last worker as it ends, and it is still listed exactly once.
    EXPECT_EQ(h.lists_per_dir(), (std::map<std::string, int>{{"/", 1}, {"/a", 1}, {"/a/late", 1}}));
    // /g is recorded before /a/late/f, so /g is the deleted copy.
    EXPECT_EQ(h.service.delete_requests(), std::vector<std::string>{"/g"});
    EXPECT_FALSE(h.state.listing_error.load());
}

} // namespace
} // namespace vestrel

// Deletes of several paths per request against a fake service: what each kind of answer settles for each
// path, the halving of a list the service finds too long, and the service's Retry-After on deletes and lists.
#include "engine/journal.h"
#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"
#include "mock/run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vestrel {
namespace {

using testing::FakeService;
using testing::RecordingView;
using Clock = std::chrono::steady_clock;

using Harness = testing::RunHarness;

// A request counts as a delete when its URL holds the file manager path followed by a query; the
// fake's hooks below use this to pick out deletes.
bool is_delete(const HttpRequest& request) {
    return request.url.find("/api/filemanager?") != std::string::npos;
}

// The header block is the status line, then the extra headers (each expected to end in CRLF), then
// a blank line; for example "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\n\r\n".
HttpResponse answer_with(const std::string& status, std::string text, const std::string& headers = {}) {
    HttpResponse response;
    response.status = status;
    response.text = std::move(text);
    response.headers = "HTTP/1.1 " + status + "\r\n" + headers + "\r\n";
    return response;
}

// Groups spread over directories: each digest's last copy stays.
void add_groups(FakeService& service, int groups, int copies) {
    // Four directories, /d0 to /d3, under the root.
    for (int d = 0; d < 4; ++d)
        service.add_dir("/", "d" + std::to_string(d));
    // Copy c of group g lands in /d((g+c)%4) with content "g<g>", so all copies of a group share a
    // digest; with 3 copies, group 5 goes to /d1, /d2 and /d3.
    for (int g = 0; g < groups; ++g)
        for (int c = 0; c < copies; ++c)
            service.add_file("/d" + std::to_string((g + c) % 4),
                             "g" + std::to_string(g) + "-" + std::to_string(c), "g" + std::to_string(g));
}

TEST(BatchDelete, ARequestCarriesOnlyPlannedDeletionsAndEveryPathIsSettled) {
    Harness h;
    add_groups(h.service, 7, 3);
    h.options.batch = 4;
    EXPECT_EQ(h.run(), RunOutcome::finished);
    // 7 groups of 3 copies, each keeping one copy: 21 - 7 = 14 duplicates.
    ASSERT_EQ(h.state.duplicate_list.size(), 14u);
    std::set<std::string> planned, kept;
    for (std::size_t i = 0; i < h.state.duplicate_list.size(); ++i) {
        planned.insert(h.state.duplicate_list[i]);
        kept.insert(h.state.kept_path(i));
    }
    const auto batches = h.service.delete_batches();
    EXPECT_EQ(batches.size(), 4u); // 4 + 4 + 4 + 2
    // Counts details per request number; four distinct numbers show that each request gave its
    // paths its own number.
    std::map<std::uint32_t, std::size_t> per_request;
    for (const auto& batch : batches) {
        EXPECT_LE(batch.size(), 4u);
        for (const auto& path : batch) {
            EXPECT_EQ(planned.count(path), 1u) << path;
            EXPECT_EQ(kept.count(path), 0u) << path;
        }
    }
    // A request number of at least 1 shows that each path was settled by a request it actually
    // went in.
    for (const auto& detail : h.state.duplicate_details) {
        EXPECT_EQ(detail.outcome, DeleteOutcome::deleted);
        EXPECT_GE(detail.request, 1u);
        ++per_request[detail.request];
    }
    EXPECT_EQ(per_request.size(), 4u);
    EXPECT_EQ(h.state.deleted_count.load(), 14);
    EXPECT_EQ(h.state.delete_requests.load(), 4u);
    // The files left must be exactly the kept set: no kept copy was deleted and every duplicate
    // went.
    const std::vector<std::string> left = h.service.remaining_files();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
}

// One request of /d/1, /d/2 and /d/3 (the group keeps /d/k) meets each kind of answer once; the service
// behaves after that.
TEST(BatchDelete, EachKindOfAnswerSettlesWhatItSaysAndNoMore) {
    using Outcomes = std::map<std::string, DeleteOutcome>;
    const auto deleted = DeleteOutcome::deleted, gone = DeleteOutcome::gone;
    struct Case {
        const char* name;
        std::function<HttpResponse(FakeService&)> first; // the first delete request's answer
        // The fake service's own limit on paths per delete request.
        std::size_t max_batch;
        Outcomes outcomes;
        // The number of delete requests expected over the whole run, including the first one.
        std::size_t requests;
        const char* log; // a line the log must hold, or nullptr
    };
    // Removes files in the fake before the scripted answer is given, standing for work the service
    // did whatever its answer claims.
    auto remove = [](FakeService& s, std::initializer_list<const char*> paths) {
        for (const char* p : paths)
            s.remove_file(p);
    };
    // Only the first delete request gets the case's answer; each later request gets the fake's
    // usual behaviour. The busy case therefore expects 2 requests. The too-long case expects 4:
    // the refused three, then one request per path once the limit of 3 is halved to 1.
    const Case cases[] = {
        {"all done",
         [&](FakeService& s) {
             remove(s, {"/d/1", "/d/2", "/d/3"});
             return answer_with("200 OK", R"({"errno":0,"info":[],"request_id":1})");
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 1, nullptr},
        {"refused whole, one path not there: it is gone, the rest goes again",
         [&](FakeService& s) {
             // Only /d/2 is really removed, so the resent /d/1 and /d/3 are deleted by the second
             // request.
             remove(s, {"/d/2"});
             return answer_with("200 OK", R"({"errno":12,"info":[{"errno":0,"path":"/d/1"},)"
                                          R"({"errno":-9,"path":"/d/2"},{"errno":0,"path":"/d/3"}]})");
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", gone}, {"/d/3", deleted}}, 2,
         ">>1 duplicates were gone already (no such file)\r\n"},
        {"errno 0 naming one path not there: the others were perhaps deleted, the listing tells",
         [&](FakeService& s) {
             // All three are removed, yet the answer names only /d/1, which is not there; /d/1 is
             // settled as gone and the other two as deleted.
             remove(s, {"/d/1", "/d/2", "/d/3"});
             return answer_with("200 OK", R"({"errno":0,"info":[{"errno":-9,"path":"/d/1"}]})");
         },
         100, Outcomes{{"/d/1", gone}, {"/d/2", deleted}, {"/d/3", deleted}}, 2, nullptr},
        {"the answer lost after the work",
         [&](FakeService& s) {
             remove(s, {"/d/1", "/d/2", "/d/3"});
             // No answer at all, but the files are gone: one request only, and every path ends up
             // deleted.
             HttpResponse lost;
             lost.error = HttpError::no_response;
             lost.status = std::string(http_error_no_response);
             return lost;
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 1, nullptr},
        {"a body cut after 200 OK, after the work: not sent again",
         [&](FakeService& s) {
             remove(s, {"/d/1", "/d/2", "/d/3"});
             // A 200 OK whose body breaks off mid-JSON, flagged as cut.
             HttpResponse cut = answer_with("200 OK", R"({"errno":0,"in)");
             cut.body_cut = true;
             return cut;
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 1, nullptr},
        {"an info list naming a path outside the request: settled by listing",
         [&](FakeService&) {
             // Nothing is removed and the answer names only /d/k, a path that was not in the
             // request; a second request deletes the three.
             return answer_with("200 OK", R"({"errno":12,"info":[{"errno":-9,"path":"/d/k"}]})");
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 2, nullptr},
        {"more entries than paths: settled by listing",
         [&](FakeService& s) {
             // Four entries answer three paths, with /d/3 listed twice.
             remove(s, {"/d/3"});
             return answer_with("200 OK", R"({"errno":0,"info":[{"errno":0,"path":"/d/1"},)"
                                          R"({"errno":0,"path":"/d/2"},{"errno":0,"path":"/d/3"},)"
                                          R"({"errno":0,"path":"/d/3"}]})");
         },
         100, Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 2, nullptr},
        {"busy: the same request again",
         [&](FakeService&) { return answer_with("200 OK", R"({"errno":31034})"); }, 100,
         Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 2, nullptr},
        {"a list too long: halved for the rest of the run",
         [&](FakeService&) { return answer_with("200 OK", R"({"errno":2,"info":[]})"); }, 1,
         Outcomes{{"/d/1", deleted}, {"/d/2", deleted}, {"/d/3", deleted}}, 4,
         ">>>the service refused 3 paths in one delete request (errno 2): at most 1 per request from now "
         "on\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // A batch of 3 puts all three duplicates into one request.
        h.options.batch = 3;
        h.service.max_batch = c.max_batch;
        h.service.add_dir("/", "d");
        for (const char* name : {"1", "2", "3", "k"})
            h.service.add_file("/d", name, "same");
        // The lock makes sure only one delete request, whichever thread sends it, takes the
        // scripted first answer.
        std::mutex lock;
        bool first = true;
        // Returning false leaves the request to the fake's normal handling.
        h.service.respond = [&](const HttpRequest& request, HttpResponse& response) {
            if (!is_delete(request))
                return false;
            std::lock_guard<std::mutex> guard(lock);
            if (!first)
                return false;
            first = false;
            response = c.first(h.service);
            return true;
        };
        EXPECT_EQ(h.run(), RunOutcome::finished);
        EXPECT_EQ(h.outcomes(), c.outcomes);
        EXPECT_EQ(h.service.delete_batches().size(), c.requests);
        // In every case only the kept copy remains.
        EXPECT_EQ(h.service.remaining_files(), std::vector<std::string>{"/d/k"});
        // No case may leave a path failed or unknown.
        EXPECT_EQ(h.state.failed_count.load() + h.state.unknown_count.load(), 0);
        if (c.log != nullptr) {
            EXPECT_NE(h.view.log().find(c.log), std::string::npos) << h.view.log();
        }
    }
}

// A refusal that names no path: the request is cut in halves until the path it concerns stands alone.
TEST(BatchDelete, ARefusalOfTheWholeIsNarrowedDownToItsPath) {
    Harness h;
    // A batch of 4 sends all four duplicates in one first request.
    h.options.batch = 4;
    h.service.add_dir("/", "d");
    for (const char* name : {"1", "2", "3", "4", "k"})
        h.service.add_file("/d", name, "same");
    // Any delete request that holds /d/3 is refused whole with errno -7 and an empty info list;
    // requests without it go through.
    h.service.respond = [&](const HttpRequest& request, HttpResponse& response) {
        if (!is_delete(request))
            return false;
        const auto paths = FakeService::body_paths(request.body);
        if (std::find(paths.begin(), paths.end(), "/d/3") == paths.end())
            return false;
        response = answer_with("200 OK", R"({"errno":-7,"info":[]})");
        return true;
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.outcomes(), (std::map<std::string, DeleteOutcome>{{"/d/1", DeleteOutcome::deleted},
                                                                  {"/d/2", DeleteOutcome::deleted},
                                                                  {"/d/3", DeleteOutcome::failed},
                                                                  {"/d/4", DeleteOutcome::deleted}}));
    // Traced: the four are refused, {4,3} is refused, {4} passes, {3} alone is refused and settled
    // failed, and {2,1} passes.
    const auto batches = h.service.delete_batches();
    using Batches = std::vector<std::vector<std::string>>;
    // The walk gives the copies newest first.
    EXPECT_EQ(
        batches,
        (Batches{{"/d/4", "/d/3", "/d/2", "/d/1"}, {"/d/4", "/d/3"}, {"/d/4"}, {"/d/3"}, {"/d/2", "/d/1"}}));
    for (std::size_t i = 0; i < h.state.duplicate_list.size(); ++i)
        if (h.state.duplicate_list[i] == "/d/3") {
            // The failure text records the service's errno for the path refused alone.
            EXPECT_EQ(h.state.duplicate_details[i].failure, "errno -7");
        }
    // The refused copy stays next to the kept one.
    EXPECT_EQ(h.service.remaining_files(), (std::vector<std::string>{"/d/3", "/d/k"}));
}

// A service that takes at most 30 paths: 100, then 50, then 25. Each halving is said once, however many
// requests meet the refusal.
TEST(BatchDelete, TheBatchHalvesUntilTheServiceTakesIt) {
    Harness h;
    h.options.batch = 100;
    h.service.max_batch = 30;
    // 110 groups of 3 copies: 330 files, 220 duplicates and 110 kept.
    add_groups(h.service, 110, 3);
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_EQ(h.state.deleted_count.load(), 220);
    EXPECT_EQ(h.service.remaining_files().size(), 110u);
    const std::string log = h.view.log();
    // Each halving line must appear exactly once: a second search from just past the first hit
    // must find nothing.
    for (const char* line :
         {"at most 50 per request from now on\r\n", "at most 25 per request from now on\r\n"}) {
        const std::size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
    }
    // 25 is within the limit of 30, so no halving to 12 may happen.
    EXPECT_EQ(log.find("at most 12 "), std::string::npos);
    std::size_t accepted = 0;
    for (const auto& batch : h.service.delete_batches())
        accepted += batch.size() <= 30 ? 1 : 0;
    // 220 paths at 25 per request: eight full requests and one of 20.
    EXPECT_EQ(accepted, 9u); // 220 in requests of 25
}

// Formats now plus the given seconds as a GMT date in the HTTP date form. gmtime_s (whose
// arguments come in the other order) and gmtime_r both fill the caller's tm instead of a shared
// one.
std::string http_date_in(int seconds) {
    std::time_t at = std::time(nullptr) + seconds;
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &at);
#else
    gmtime_r(&at, &parts);
#endif
    char text[64];
    // The fixed format has 29 characters, well within 64.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// A "too fast" answer with Retry-After holds the next request of its kind for that long: here the same
// request sent again, which would otherwise go after a pause of 1 ms.
TEST(BatchDelete, RetryAfterHoldsTheNextDeleteOrListRequest) {
    struct Case {
        const char* name;
        bool list;
        std::string status, retry_after;
        // Zero means the usual back-off is expected, checked as a gap under 900 ms; any other
        // value is the least gap between the two arrivals.
        int at_least_ms;
        const char* log;
    };
    const Case cases[] = {
        {"delete, seconds", false, "429 Too Many Requests", "1", 950,
         ">>>429 Too Many Requests with Retry-After 1: the next delete request waits 1.0 s\r\n"},
        {"delete, a date", false, "503 Service Unavailable", "date", 950, "the next delete request waits"},
        {"list, seconds", true, "503 Service Unavailable", "1", 950,
         ">>>503 Service Unavailable with Retry-After 1: the next list request waits 1.0 s\r\n"},
        {"list, a date", true, "429 Too Many Requests", "date", 950, "the next list request waits"},
        {"unreadable: the usual back-off", false, "429 Too Many Requests", "soon", 0,
         "with Retry-After \"soon\": unreadable or longer than 10 minutes, the usual back-off instead\r\n"},
        {"too long: the usual back-off", true, "429 Too Many Requests", "3600", 0,
         "with Retry-After \"3600\": unreadable or longer than 10 minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.service.add_dir("/", "d");
        for (const char* name : {"1", "2"})
            h.service.add_file("/d", name, "x");
        // A date two or three seconds ahead (a date counts whole seconds).
        const std::string retry_after = c.retry_after == "date" ? http_date_in(3) : c.retry_after;
        std::mutex lock;
        std::vector<Clock::time_point> arrivals; // of the kind the case is about
        h.service.respond = [&](const HttpRequest& request, HttpResponse& response) {
            // Only requests of the case's kind count: deletes, or listings of /d (its slash
            // URL-encoded as %2F). All other requests go to the fake's normal handling.
            const bool list = request.url.find("/api/list?") != std::string::npos;
            if (list != c.list || (!list && !is_delete(request)) ||
                (list && request.url.find("dir=%2Fd&") == std::string::npos))
                return false;
            std::lock_guard<std::mutex> guard(lock);
            arrivals.push_back(Clock::now());
            // The first arrival gets the status and Retry-After; the second is left to the fake
            // and must succeed.
            if (arrivals.size() > 1)
                return false;
            response = answer_with(c.status, "", "Retry-After: " + retry_after + "\r\n");
            return true;
        };
        EXPECT_EQ(h.run(), RunOutcome::finished);
        // Both files share content, so one is kept and one deleted.
        EXPECT_EQ(h.state.deleted_count.load(), 1);
        // No listing error, even in the list cases: the held listing was asked again and read.
        EXPECT_FALSE(h.state.listing_error.load());
        ASSERT_EQ(arrivals.size(), 2u);
        if (c.at_least_ms > 0) {
            EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(c.at_least_ms));
        } else {
            // "soon" is unreadable and "3600" is an hour, past the 10-minute limit, so neither may
            // hold the next request near a full second.
            EXPECT_LT(arrivals[1] - arrivals[0], std::chrono::milliseconds(900));
        }
        EXPECT_NE(h.view.log().find(c.log), std::string::npos) << h.view.log();
    }
}

// Half a listing after "200 OK" is no listing: the page is asked again, and the directory's files are all
// there.
TEST(BatchDelete, AListingCutAfterTheStatusLineIsAskedAgain) {
    Harness h;
    h.service.add_dir("/", "d");
    for (const char* name : {"1", "2", "3"})
        h.service.add_file("/d", name, "same");
    int cut = 0;
    h.service.respond = [&](const HttpRequest& request, HttpResponse& response) {
        // Only the first listing of /d is cut; cut++ is 0 on that call, so the check passes once.
        if (request.url.find("dir=%2Fd&") == std::string::npos || cut++ > 0)
            return false;
        response = answer_with("200 OK", R"({"errno":0,"list":[{"path":"/d/1","isdir":0,"md5":")");
        response.body_cut = true;
        return true;
    };
    EXPECT_EQ(h.run(), RunOutcome::finished);
    EXPECT_FALSE(h.state.listing_error.load());
    // All three same-content files were listed, so two were deleted; had the cut page counted as
    // read, fewer would be.
    EXPECT_EQ(h.state.deleted_count.load(), 2);
}

// The journal of an earlier apply says /d/a and /d/b went; /d/a has been uploaded again since (the same
// content, a new fs_id). Its line speaks of the old file: the new one is deleted; /d/b is not sent again.
TEST(BatchDelete, AJournalLineCountsOnlyForTheFileWithItsFsId) {
    Harness h;
    h.options.batch = 10;
    h.service.add_dir("/", "d");
    for (const char* name : {"a", "b", "k"})
        h.service.add_file("/d", name, "x", 3); // fs_ids 1001, 1002, 1003
    h.service.replace_file("/d/a", "x");        // fs_id 1004
    // The plan is built by hand: one group whose kept copy is /d/k (fs_id 1003), with /d/a under
    // its new fs_id 1004 and /d/b under 1002 to delete.
    Plan plan;
    plan.origin = h.service.origin;
    plan.created = "2026-12-13T10:00:00Z";
    plan.groups.push_back({testing::digest("x"),
                           3,
                           {"/d/k", "1003", 3, -1},
                           {{"/d/a", "1004", 3, -1}, {"/d/b", "1002", 3, -1}}});
    // The journal keys pair a path with an fs_id; /d/a's key carries the old 1001 and does not
    // match the plan's 1004, while /d/b's key matches.
    const std::set<std::string> done = {journal_key("/d/a", "1001"), journal_key("/d/b", "1002")};
    SlimmingRun run(h.state, h.view, h.service, h.options);
    EXPECT_EQ(run.apply_plan(plan, 10, done), RunOutcome::finished);
    // Only the re-uploaded /d/a is sent; /d/b is skipped because the journal already counts it as
    // done.
    EXPECT_EQ(h.service.delete_requests(), std::vector<std::string>{"/d/a"});
    // /d/b is still on the service, since the run trusts the matching journal line and sends no
    // request for it.
    EXPECT_EQ(h.service.remaining_files(), (std::vector<std::string>{"/d/b", "/d/k"}));
    EXPECT_EQ(h.state.deleted_count.load(), 1);
}

} // namespace
} // namespace vestrel

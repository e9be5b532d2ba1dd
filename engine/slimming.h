#pragma once
// The slimming run: fetch the account's token, walk its directory tree with numbered listing workers, find
// the files whose digests repeat, and delete every copy but one with numbered deletion workers spaced by the
// user's delay. The run reports only through a ProgressView and talks to the service only through a
// ServiceHttp, so it runs the same under a window, a console or a test.
//
// Threads: run_slimming runs on the caller's thread (the run thread). It starts the token fetch, each listing
// worker, the finder and each deletion worker on a thread of its own, at most N workers at a time, and joins
// every thread it started before it returns; so the state may be released as soon as it has returned.

#include "engine/journal.h"
#include "engine/keep_rules.h"
#include "engine/list_answer.h"
#include "engine/pacer.h"
#include "engine/plan.h"
#include "engine/pump_wait.h"
#include "engine/scan_state.h"
#include "engine/service.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vestrel {

// A plan a front end's review gave the run to carry out in place of the finder's deletions.
struct ReviewedPlan {
    Plan plan;
    bool verify = true; // list the plan's directories again first; groups that changed are skipped
    int batch = 1;      // paths per delete request, as SlimmingOptions::batch
};

struct SlimmingOptions {
    std::string origin = std::string(default_service_origin);
    int pause_ms = 50;            // the pause after each listed entry and for each busy slot passed over
    int token_poll_ms = 100;      // the pause between looks at the token
    int finder_settle_ms = 1000;  // the pause after the finder has finished
    int http_timeout_seconds = 0; // 0: the request routine's own (30 s); also each request's whole deadline
    bool dry_run = false;         // everything but the delete requests
    std::string root = "/";       // where the walk starts; only copies under it are seen
    KeepPolicy keep;              // which copy of a group stays (engine/keep_rules.h)
    // Between the finder and the deletions, every group is checked against the service again (as apply
    // does): a group that no longer holds is skipped whole.
    bool verify = false;
    Journal* journal = nullptr; // every delete request's outcome, as its answer arrives
    // Called on the run thread when the deletions are known, before any is sent: false ends the run there
    // (RunOutcome::held) with nothing deleted.
    std::function<bool()> before_deleting;
    // Called on the run thread once the finder has found duplicates, before anything is checked or sent:
    // the front end's review of them (the finder ran under this policy). It gives the plan to carry out,
    // which goes the way apply's does from its check on, or nothing to end the run there with nothing
    // deleted (RunOutcome::held). `verify` and `batch` above do not apply to such a run: the plan's own do.
    std::function<std::optional<ReviewedPlan>()> review;
    int stop_after_deletes = 0;    // for tests of a resumed apply: a stop once this many answers are in
    int list_retries = 3;          // a list request failing in transit or answered "busy" is tried again
    int list_retry_pause_ms = 250; // before the first retry; doubles for each one after
    int delete_tries = 5;          // a delete answered "too fast" or "busy" is tried again, this often in all
    int delete_retry_floor_ms = 100; // the first retry pause of a delete when the delay is shorter
    // Planned deletions per delete request, 1 to max_delete_batch. A service that refuses a list that long
    // (errno 2) halves it for the rest of the run.
    int batch = 1;
    // Called on the run thread as each worker is dispatched (slot 1 to N; true in the listing phase).
    std::function<void(int slot, bool listing)> on_dispatch;
    // Called on the run thread in each look of the listing drain, between its look at the slots and its look
    // at the directory count (for tests of what a worker ending just then records).
    std::function<void()> on_drain_look;
};

enum class RunOutcome {
    finished,     // every stage ran
    token_failed, // no token could be had ("参数获取失败,请重试!")
    root_failed,  // the root directory could not be listed (no answer, an unreadable one, or an errno)
    listing_failed, // a listing error while errors are not skipped ("解析出现错误,请重试!"); nothing deleted
    stopped, // request_stop() ended the run early
    held,    // before_deleting said no: nothing was deleted

};

// The message a front end shows for an outcome that ends the program with an error box; empty otherwise.
std::string outcome_message(RunOutcome outcome);

// A text read as an integer: leading blanks and a sign allowed, reading stops at the first non-digit, a text
// that does not begin with a number gives 0. Values beyond the 32-bit range saturate.
std::int32_t read_decimal(const std::string& text);

// What one list response held, for the caller's paging.
struct ListingPage {
    bool ok = false;       // the response was read and its errno was "0"
    std::size_t size = 0;  // entries in its list
    std::size_t added = 0; // entries recorded that the directory's earlier pages did not hold
};

// How one list or delete answer should be taken.
enum class AnswerKind {
    accepted,  // read, errno 0
    transient, // failed in transit (no answer, HTTP 5xx, cut or unreadable body) or "busy, try again"
    throttled, // "too fast": errno 111, HTTP 429 or 503
    refused,   // an answer the service meant (another errno)
};
AnswerKind classify_answer(const std::string& response, const std::string& status);
// The same for an answer already read: its errno (has_errno, number) as answer_errno gives it, and whether
// it is a JSON object (asked only when it has no errno).
AnswerKind classify_read_answer(const std::string& response, const std::string& status, bool has_errno,
                                long long number, const std::function<bool()>& is_object);

class SlimmingRun {
public:
    SlimmingRun(ScanState& state, ProgressView& view, ServiceHttp& http, SlimmingOptions options = {});
    ~SlimmingRun();
    SlimmingRun(const SlimmingRun&) = delete;
    SlimmingRun& operator=(const SlimmingRun&) = delete;

    // The run, on the calling thread, with `thread_count` slots (the front end checks that it is 10 or more;
    // any count of 1 or more works).
    //
    // Its stages, in order, each working on the shared state. What each takes, and what it gives:
    //   token     takes login_cookies; gives page_token with token_state (stored, or missing: the run ends
    //             with token_failed), and the home page's cookies merged into login_cookies. On a thread of
    //             its own while the run thread waits.
    //   listing   takes login_cookies, the root (SlimmingOptions::root) and the slots; gives directory_list
    //             and file_list (every directory and file under the root), and listing_error with
    //             listing_errors and skipped_entries. The root is listed on the run thread (a failure ends
    //             the run with root_failed), the rest by the slots' workers; a listing error that is not
    //             skipped ends the run with listing_failed.
    //   finder    takes file_list and the keep rules (SlimmingOptions::keep); gives duplicate_list with
    //             duplicate_details (the copy that stays for each) and digest_conflicts. On a thread of its
    //             own.
    //   deletion  takes duplicate_list (checked again with SlimmingOptions::verify), page_token, the delay
    //             and the slots; gives each detail's outcome, and deleted_count, failed_count and
    //             unknown_count. SlimmingOptions::before_deleting may hold the run before it.
    // apply_plan runs the token fetch and the deletion stage around its check of a plan.
    RunOutcome run_slimming(int thread_count);

    // From any thread: stop dispatching, ask every thread of the run to quit, end the requests in flight at
    // once, and let run_slimming return (with RunOutcome::stopped unless it had finished) once its threads
    // have ended. The quit request stays with the run thread for good, so run_slimming
    // should have a thread of its own. A front end that closes during a run calls this, waits for
    // run_slimming to return, and only then releases the lists.
    void request_stop();
    bool stop_requested() const { return stopping_.load(); }

    // The status text of the root listing request (for a front end's report of RunOutcome::root_failed).
    const std::string& root_status() const { return root_status_; }

    // The stages, public for tests. Each works on the shared state as the run does.
    void fetch_token();
    bool list_root();
    void list_worker(int slot);
    // Records one list response of `directory`. `seen` holds the (normalised) paths the directory's earlier
    // pages gave (may be null). `status` is the request's, named in the error line of an empty answer.
    ListingPage parse_listing(const std::string& response, const std::string& directory,
                              std::unordered_set<std::string>* seen = nullptr,
                              const std::string& status = {});
    void find_duplicates();
    // apply (engine/apply.cpp): the token, then every directory the plan names listed once, then the
    // deletions of the groups that still hold, spaced and retried as in a run. Files in `done` (a journal's
    // deletions, by journal_key: path and fs_id) are not sent again. Files in `maybe_done` (a journal's lost
    // answers) that are gone now count as deleted; those still there are sent.
    RunOutcome apply_plan(const Plan& plan, int thread_count, const std::set<std::string>& done = {},
                          const std::set<std::string>& maybe_done = {});
    // Why each group no longer holds (empty when it does), from one listing of each directory it names.
    // Paths of `maybe_done` found gone go to `gone` and do not break their group.
    std::vector<std::string> verify_plan(const Plan& plan, const std::set<std::string>& done = {},
                                         const std::set<std::string>& maybe_done = {},
                                         std::set<std::string>* gone = nullptr);
    void delete_worker(int slot);
    // The deletions of duplicate_list entries [first, end), in requests of at most the batch size.
    void delete_files(std::size_t first, std::size_t end);
    // The end of the deletion stage: the directories of deletes whose answer was lost are listed again; a
    // file gone is deleted, a file still there is tried once more.
    void resolve_unknown_deletes();
    // The paths a delete request carries at most now.
    int batch_size() const { return batch_size_.load(); }

private:
    // One request of the engine, with its bounds. `cookies` (when given) is sent and takes in the cookies the
    // answer sets.
    HttpResponse send(const std::string& url, HttpMethod method, std::string body, std::string* cookies);
    // One list page, tried again while it fails in transit. The last response, and its answer read.
    HttpResponse fetch_list_page(const std::string& path, int page, std::string& cookies, ListAnswer& answer);
    // Records one list answer of `directory`, read already (as parse_listing does).
    ListingPage record_listing(const ListAnswer& answer, const std::string& response,
                               const std::string& directory, std::unordered_set<std::string>* seen,
                               const std::string& status);
    void list_directory(const std::string& path, std::string& cookies, bool is_root,
                        std::string* first_status);
    // What became of one path of a delete request.
    struct PathResult {
        DeleteOutcome outcome = DeleteOutcome::pending;
        std::string failure;
        std::uint32_t request = 0;
    };
    // Sends the deletes of `paths` in requests of at most the batch size, each tried again while the service
    // says "too fast" or "busy", a request whose answer decides only some of its paths sent again for the
    // rest, in smaller requests, until every path has an outcome. `settled(i, result)` is called on this
    // thread for path i as its outcome is known.
    void send_deletes(const std::vector<std::string>& paths,
                      const std::function<void(std::size_t, const PathResult&)>& settled);
    // Records the outcome of duplicate `index`: its detail, the counts, the journal and the output box.
    void settle_delete(std::size_t index, const PathResult& result);
    // The service refused a list of `refused` paths as too long: the batch size halves (once per size).
    void halve_batch(std::size_t refused);
    // An answer 429 or 503 with a readable Retry-After holds `pacer` for that long; the log says so. False
    // when the answer carries no usable Retry-After.
    bool obey_retry_after(const HttpResponse& answer, Pacer& pacer, const char* requests);
    // An entry of a directory listed again: its path as the service wrote it, that path normalised, and the
    // fields the checks read, as texts (empty when absent).
    struct RelistedEntry {
        std::string path, key, isdir, md5, fs_id, size;
        bool has_size = false;
    };
    // Lists `directory` again page by page and hands each entry that has a path to `take`, once per
    // normalised path; false when a page could not be read or the run stops.
    bool relist(const std::string& directory, const std::function<void(const RelistedEntry&)>& take);
    // The normalised paths of every entry in `directory`; false when it could not be read.
    bool relist_files(const std::string& directory, std::unordered_set<std::string>& files);
    struct ListedFile {
        std::string path;
        std::string md5;
        std::int64_t size = -1;
        std::string fs_id;
    };
    // The files of `directory` by normalised path; false when it could not be read.
    bool relist_entries(const std::string& directory, std::unordered_map<std::string, ListedFile>& files);
    // run --verify: the plan of the finder checked; the deletions of groups that no longer hold are marked
    // skipped and moved after the others.
    void verify_duplicates();

    // apply's path once the token is there: the plan checked (when `verify`), its deletions in place of
    // any in the lists, the journal begun, and the deletion stage over `n` slots.
    RunOutcome carry_out_plan(const Plan& plan, std::size_t n, bool verify, const std::set<std::string>& done,
                              const std::set<std::string>& maybe_done);
    // The stages of run_slimming, in order (see there). A stage that ends the run gives its outcome.
    std::optional<RunOutcome> token_stage();
    std::optional<RunOutcome> listing_stage(std::size_t n);
    void dispatch_listing(std::size_t n);
    void drain_listing();
    void log_unlisted_directories();
    void finder_stage();
    void report_duplicates();
    RunOutcome review_stage(std::size_t n);
    std::optional<RunOutcome> prepare_deletions();
    // The deletion stage over the first to_send_ entries of duplicate_list; false when a stop ended it.
    bool deletion_stage(std::size_t n);
    bool mark_planned_deletions();
    void log_deletion_totals();
    void log_run_end();
    void log_listing_error(const std::string& line);
    void pause(int milliseconds);
    void wait_for_change(std::uint64_t seen);
    void pause_unless_changed(int milliseconds, std::uint64_t seen);
    std::uint64_t change_count();
    void signal_change();
    bool skip_errors();
    bool listing_stops();
    void start_worker(int slot, bool listing);
    std::int32_t claim_directory();
    void join_workers();
    // The run thread's start of a run or an apply: registers it and makes `thread_count` (at least 1) empty
    // slots; returns their number.
    std::size_t prepare_run_thread(int thread_count);
    // The end of a run or an apply: joins its threads; an outcome short of finished becomes stopped when a
    // stop was asked for.
    RunOutcome finish_run(RunOutcome outcome);
    bool all_slots_idle();
    int first_idle_slot();

    ScanState& state_;
    ProgressView& view_;
    ServiceHttp& http_;
    SlimmingOptions options_;
    std::string root_status_;
    std::size_t to_send_ = 0;  // the deletion stage sends the first to_send_ of duplicate_list
    std::atomic<int> sent_{0}; // delete answers in, for stop_after_deletes
    std::atomic<int> batch_size_{1};
    std::mutex batch_lock_;
    // Per slot: the entries [first, end) of duplicate_list its deletion job covers. Written by the run thread
    // before it hands the slot its job.
    std::vector<std::pair<std::size_t, std::size_t>> slot_batches_;
    bool root_failed_ = false;

    std::atomic<bool> stopping_{false};
    Pacer pacer_;      // delete requests
    Pacer list_pacer_; // list requests: no gap of their own, only a service's Retry-After
    std::mutex change_lock_;
    std::condition_variable change_;
    std::uint64_t changes_ = 0;

    // Threads of the run: slot threads by slot number, plus the token and finder threads. Each thread leaves
    // its message handle here as it starts, so that request_stop can ask it to quit.
    std::mutex threads_lock_;
    // A slot's thread lives for its phase and takes job after job: a run of a million files lists its
    // directories on N threads, not on a new thread (and connection) per directory.
    struct SlotThread {
        std::thread thread;
        std::mutex lock;
        std::condition_variable wake;
        bool job = false;     // a job was handed and not yet taken
        bool listing = false; // the phase of that job
        bool quit = false;
    };
    std::vector<std::unique_ptr<SlotThread>> workers_;
    std::vector<ThreadMessages> worker_messages_;
    void slot_loop(SlotThread& worker, int slot);
    std::thread token_thread_;
    std::thread finder_thread_;
    ThreadMessages run_messages_;
    ThreadMessages token_messages_;
    ThreadMessages finder_messages_;
    void register_thread(ThreadMessages& place);

    // Which directories (by their index in the file list's directory table) were recorded for listing, the
    // root included: each directory is listed once. Guarded by scan_lock.
    std::vector<char> recorded_directories_;
    // Marks `directory` recorded; false when it already was.
    bool mark_recorded(std::uint32_t directory);
};

} // namespace vestrel

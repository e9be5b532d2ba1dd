#pragma once
// The shared state of one slimming run, its file record, and the view through which the engine reports.
//
// The lists are appended to by many listing workers while the run thread and a front end's timer read
// their lengths, so every list is a deque (its elements never move on append) guarded by scan_lock, and
// its length is mirrored in an atomic word that readers may take at any moment without the lock.

#include "engine/file_list.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vestrel {

// The stage rows of a front end; each has a mark that the run shows as it passes.
enum class Stage {
    initialise,          // "初始化:"
    read_main_directory, // "读取主目录:"
    read_subdirectories, // "读取子目录:"
    find_duplicates,     // "查找重复:"
    delete_duplicates,   // "删除重复:"
    done,                // "完成:"
};

// The two check boxes a front end offers.
enum class CheckBox {
    skip_errors,       // "跳过错误"
    output_duplicates, // "输出重复"
};

// The window operations the engine calls. The engine calls them from the run thread and from worker
// threads: every implementation must be safe to call from any thread, and the lines one thread appends must
// appear in the order of its calls.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void append_log(const std::string& text) = 0;
    virtual void append_output(const std::string& text) = 0;
    virtual void set_duplicate_label(const std::string& text) = 0;
    virtual void show_mark(Stage stage) = 0;
    virtual void move_loading_mark(int top) = 0;
    virtual void hide_loading_mark() = 0;
    virtual void stop_data_timer() = 0;
    virtual bool is_checked(CheckBox box) = 0;
    virtual std::string read_delay_text() = 0;
};

// What became of one planned deletion.
enum class DeleteOutcome : std::int32_t {
    pending, // not dispatched (the run stopped first)
    deleted, // the service confirmed it
    failed,  // the service refused it, or the request failed
    planned, // a dry run: no request was sent
    unknown, // the answer was lost, and the directory could not be read again to tell
    skipped, // not sent: its group no longer held when it was checked, or a journal records it done
    gone,    // the service answered "no such file": it was gone already (its group's kept copy stays)
};

// One entry of duplicate_list with what the report needs beside the path. Its md5 and the copy that stays
// are read from file_list (ScanState::duplicate_md5, ScanState::kept_path).
struct DuplicateDetail {
    std::size_t entry = 0; // positions in file_list of this copy and of the kept one
    std::size_t kept = 0;
    DeleteOutcome outcome = DeleteOutcome::pending;
    std::string failure; // the answer's errno ("errno 12"), the request's error text, or the answer itself
    std::uint32_t request = 0; // the delete request (numbered from 1 in the run) whose answer decided it
};

// Whether a slot's worker runs. Each slot is one word, written by the run thread before it hands the slot a
// job and by the worker as its last act.
enum class SlotState : std::int32_t { idle, working };

// The token fetch's progress: the run waits while it is fetching.
enum class TokenState : std::int32_t { fetching, stored, missing };

// The slots of a phase: for each, its state and its job number (a position in directory_list while
// listing, in duplicate_list while deleting; 0 for none).
class SlotWords {
public:
    // `count` slots, every one idle and without a job.
    void build(std::size_t count);
    std::size_t size() const { return count_; }
    // Slots count from 1.
    std::atomic<SlotState>& state(std::size_t slot) { return state_[slot - 1]; }
    std::atomic<std::int32_t>& job(std::size_t slot) { return job_[slot - 1]; }

private:
    std::size_t count_ = 0;
    std::unique_ptr<std::atomic<SlotState>[]> state_;
    std::unique_ptr<std::atomic<std::int32_t>[]> job_;
};

struct ScanState {
    // The logged-in account's cookie text. The token request and then the root listing merge response cookies
    // into it, strictly one after the other; workers copy it.
    std::string login_cookies;
    // Raised (never cleared) when a listing response cannot be read or reports an error.
    std::atomic<bool> listing_error{false};

    // Appended under scan_lock only; read an element under scan_lock (elements never move).
    std::deque<std::string> directory_list;
    // The files, compactly; its directory table also holds the subdirectories each listed directory named
    // (in the listing's order, repeats included), by which the finder ranks directories.
    FileList file_list;
    // Written by the finder alone, read after it has finished.
    DuplicateList duplicate_list{file_list};
    std::vector<DuplicateDetail> duplicate_details; // one per duplicate_list entry, same order

    SlotWords slots;
    std::mutex scan_lock;

    // Written once by the token fetch; read after token_state says it is stored.
    std::string page_token;
    std::atomic<TokenState> token_state{TokenState::fetching};

    std::atomic<std::int32_t> dispatched_count{0};
    std::atomic<bool> finder_running{false};
    std::atomic<std::int32_t> deleted_count{0};
    std::atomic<std::int32_t> failed_count{0};
    std::atomic<std::int32_t> unknown_count{0};
    std::atomic<std::int32_t> gone_count{0};       // answered "no such file"
    std::atomic<std::uint32_t> delete_requests{0}; // delete requests sent

    // List lengths for readers without the lock (a front end's timer, the driver).
    std::atomic<std::size_t> directory_count{0};
    std::atomic<std::size_t> file_count{0};
    std::atomic<std::size_t> duplicate_count{0};

    // Listing errors as logged, for the report (guarded by scan_lock).
    std::vector<std::string> listing_errors;
    // List entries that were neither a file nor a directory, as "path: reason" (guarded by scan_lock).
    std::vector<std::string> skipped_entries;
    // Digests whose files differ in size: the service's md5 cannot be trusted there, so nothing of those
    // groups is deleted. Written by the finder.
    struct DigestConflict {
        std::string md5;
        std::vector<std::string> paths;
    };
    std::vector<DigestConflict> digest_conflicts;

    // The md5 of duplicate i and the path of its group's copy that stays.
    std::string duplicate_md5(std::size_t i) const { return file_list.md5(duplicate_details[i].entry); }
    std::string kept_path(std::size_t i) const { return file_list.path(duplicate_details[i].kept); }

    // Releases the five lists and leaves them empty. Call only when no worker runs.
    void release_scan_lists();
};

} // namespace vestrel

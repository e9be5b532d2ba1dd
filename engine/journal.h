#pragma once
// The journal of delete requests: a first line naming the plan it belongs to, then one JSON line per path
// of each delete request, written and flushed as its answer arrives, so that an apply cut short (a crash, a
// stop, a lost network) can go on where it was and never send a path twice. A line speaks only of the file
// with its path and fs_id: a file uploaded again at the same path since is another file.

#include "engine/scan_state.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vestrel {

struct Plan;

class Journal {
public:
    // What the first line says of the plan.
    struct Header {
        std::string plan;    // plan_digest of the plan
        std::string origin;  // the plan's
        std::string created; // the plan's
    };
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes a file opened for appending (the front end opens it: file names are a platform matter); it is
    // closed with the journal. `has_header`: the file already begins with the first line of the plan that
    // is carried out (a journal resumed).
    void attach(std::FILE* file, bool has_header = false) {
        file_ = file;
        has_header_ = has_header;
    }
    bool is_open() const { return file_ != nullptr; }

    // Writes the first line, naming `plan`, unless the journal has one. Before any record.
    void begin(const Plan& plan);

    // One line per path: {"path","fs_id","md5","kept","outcome","errno","failure","request","time"}, fs_id
    // null when the service gave none, request the number of the delete request (from 1 in the run) whose
    // answer decided it. From any thread.
    void record(const std::string& path, const std::string& fs_id, const std::string& md5,
                const std::string& kept, DeleteOutcome outcome, const std::string& failure,
                std::uint32_t request);

    // The first line's account of a journal's text; nothing when the text does not begin with one.
    static std::optional<Header> read_header(const std::string& text);
    // A digest of the plan's groups, origin and creation time: equal for a plan and its file read back.
    static std::string plan_digest(const Plan& plan);
    // The files (journal_key) a journal's text records as deleted (lines that cannot be read are passed
    // over: the last line of a crashed run may be cut).
    static std::set<std::string> deleted_paths(const std::string& text);
    // The files whose last request's answer was lost (outcome "unknown"): perhaps carried out.
    static std::set<std::string> unknown_paths(const std::string& text);

private:
    void write_line(const std::string& text);
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool has_header_ = false;
};

// The key of one file in a journal: its normalised path and its fs_id (empty when the service gave none).
std::string journal_key(const std::string& path, const std::string& fs_id);

const char* delete_outcome_name(DeleteOutcome outcome);

} // namespace vestrel

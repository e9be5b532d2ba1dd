#pragma once
// The journal of delete requests: one JSON line per request, written and flushed as its answer arrives, so
// that an apply cut short (a crash, a stop, a lost network) can go on where it was and never send a path
// twice.

#include "engine/scan_state.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace vestrel {

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Takes a file opened for appending (the front end opens it: file names are a platform matter); it is
    // closed with the journal.
    void attach(std::FILE* file) { file_ = file; }
    bool is_open() const { return file_ != nullptr; }

    // One line: {"path","md5","kept","outcome","errno","failure","time"}. From any thread.
    void record(const std::string& path, const std::string& md5, const std::string& kept,
                DeleteOutcome outcome, const std::string& failure);

    // The paths a journal's text records as deleted (lines that cannot be read are passed over: the
    // last line of a crashed run may be cut).
    static std::set<std::string> deleted_paths(const std::string& text);
    // The paths whose last request's answer was lost (outcome "unknown"): perhaps carried out.
    static std::set<std::string> unknown_paths(const std::string& text);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
};

const char* delete_outcome_name(DeleteOutcome outcome);

} // namespace vestrel

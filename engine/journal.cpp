/*
 * Writes and reads the delete journal as JSON lines built with nlohmann's ordered_json, so keys
 * come out in the order they are set. begin writes the plan's header line at most once, record
 * appends one line per path, and write_line writes each line under the mutex and flushes it. The
 * static readers scan a journal's text line by line and gather the journal_key of every line with
 * a given outcome, so a resumed apply can tell which files are already done.
 */
#include "engine/journal.h"

#include "engine/listing_entry.h"
#include "engine/plan.h"

#include <nlohmann/json.hpp>

namespace vestrel {

// pending is written as "not_sent"; the return after the switch covers values outside the enum.
const char* delete_outcome_name(DeleteOutcome outcome) {
    switch (outcome) {
    case DeleteOutcome::deleted:
        return "deleted";
    case DeleteOutcome::failed:
        return "failed";
    case DeleteOutcome::planned:
        return "planned";
    case DeleteOutcome::pending:
        return "not_sent";
    case DeleteOutcome::unknown:
        return "unknown";
    case DeleteOutcome::skipped:
        return "skipped";
    case DeleteOutcome::gone:
        return "gone";
    }
    return "unknown";
}

Journal::~Journal() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// A NUL byte joins the normalised path and the fs_id, so two spellings of the same path with the
// same id give one key.
std::string journal_key(const std::string& path, const std::string& fs_id) {
    std::string key = normalise_path(path);
    key += '\0';
    key += fs_id;
    return key;
}

namespace {

using ordered = nlohmann::ordered_json;

// 64-bit FNV-1a: which plan a journal belongs to, not a defence against forgery (the journal is the user's
// own file).
std::uint64_t fnv1a(const std::string& text, std::uint64_t hash) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The service's file numbers are numbers; anything else it gave is kept as text.
ordered fs_id_json(const std::string& fs_id) {
    // Empty becomes null. Every run of at most 19 digits fits an unsigned 64-bit number, so stoull
    // cannot throw here; e.g. "123" becomes the number 123, while "12a" or a 20-digit id stays
    // text.
    if (fs_id.empty())
        return nullptr;
    if (fs_id.size() <= 19 && fs_id.find_first_not_of("0123456789") == std::string::npos)
        return std::stoull(fs_id);
    return fs_id;
}

// Reads back what fs_id_json wrote: a number is dumped as its decimal digits, a string is taken as
// it is, and null or anything else gives empty, the key of a file without an fs_id.
std::string fs_id_text(const nlohmann::json& value) {
    if (value.is_number_unsigned() || value.is_number_integer())
        return value.dump();
    if (value.is_string())
        return value.get<std::string>();
    return {};
}

} // namespace

std::string Journal::plan_digest(const Plan& plan) {
    // The groups as they decide what is deleted; the rules are for the reader and left out.
    ordered canonical = ordered::array();
    // The digest is taken over the dump, so the same fields must be pushed in the same order
    // whenever a plan is digested, or a plan and its file read back would not match.
    canonical.push_back(plan.origin);
    canonical.push_back(plan.created);
    for (const auto& group : plan.groups) {
        ordered g = ordered::array({group.md5, group.size, group.keep.path, group.keep.fs_id});
        for (const auto& entry : group.remove)
            g.push_back(ordered::array({entry.path, entry.fs_id, entry.size}));
        canonical.push_back(std::move(g));
    }
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
    const std::string text = canonical.dump(-1, ' ', false, ordered::error_handler_t::replace);
    // Two FNV-1a passes, the second seeded from the first, give 128 bits, written as 32 lowercase
    // hex digits, 16 per part from the highest nibble down.
    const std::uint64_t a = fnv1a(text, 0xcbf29ce484222325ull);
    const std::uint64_t b = fnv1a(text, a ^ 0x9e3779b97f4a7c15ull);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint64_t part : {a, b})
        for (int shift = 60; shift >= 0; shift -= 4)
            out += hex[(part >> shift) & 15];
    return out;
}

void Journal::begin(const Plan& plan) {
    if (file_ == nullptr)
        return;
    {
        // The flag is claimed under the lock so that concurrent callers write at most one header;
        // the line itself is built and written outside it, through write_line's own locking.
        std::lock_guard<std::mutex> guard(lock_);
        if (has_header_)
            return;
        has_header_ = true;
    }
    ordered line;
    line["journal"] = 1;
    line["plan"] = plan_digest(plan);
    line["origin"] = plan.origin;
    line["created"] = plan.created;
    line["groups"] = plan.groups.size();
    line["deletions"] = plan.deletion_count();
    write_line(line.dump(-1, ' ', false, ordered::error_handler_t::replace) + "\n");
}

std::optional<Journal::Header> Journal::read_header(const std::string& text) {
    // Only the text before the first newline is parsed; with exceptions off, bad JSON yields a
    // discarded value, which fails is_object.
    const auto line = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
    if (!line.is_object() || !line.contains("journal") || !line.contains("plan") || !line["plan"].is_string())
        return std::nullopt;
    Header header;
    header.plan = line["plan"].get<std::string>();
    if (line.contains("origin") && line["origin"].is_string())
        header.origin = line["origin"].get<std::string>();
    if (line.contains("created") && line["created"].is_string())
        header.created = line["created"].get<std::string>();
    return header;
}

void Journal::record(const std::string& path, const std::string& fs_id, const std::string& md5,
                     const std::string& kept, DeleteOutcome outcome, const std::string& failure,
                     std::uint32_t request) {
    if (file_ == nullptr)
        return;
    ordered line;
    line["path"] = path;
    line["fs_id"] = fs_id_json(fs_id);
    line["md5"] = md5;
    line["kept"] = kept;
    line["outcome"] = delete_outcome_name(outcome);
    // The service's errno when its answer named one ("errno 12"), else null.
    long long number = 0;
    // rfind at position 0 is a prefix test. For "errno 12" the number is 12; when no number
    // follows the prefix, stoll throws and errno is null. Without the prefix, a deleted outcome
    // records 0 and every other outcome null.
    if (failure.rfind("errno ", 0) == 0) {
        try {
            number = std::stoll(failure.substr(6));
            line["errno"] = number;
        } catch (...) {
            line["errno"] = nullptr;
        }
    } else {
        line["errno"] = outcome == DeleteOutcome::deleted ? ordered(0) : ordered(nullptr);
    }
    if (!failure.empty())
        line["failure"] = failure;
    // Requests are numbered from 1, so 0 means no request and is written as null.
    line["request"] = request == 0 ? ordered(nullptr) : ordered(request);
    line["time"] = utc_now_text();
    write_line(line.dump(-1, ' ', false, ordered::error_handler_t::replace) + "\n");
}

void Journal::write_line(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fwrite(text.data(), 1, text.size(), file_);
    // Each line leaves the process as soon as it is written, so a crash loses at most the line
    // being written.
    std::fflush(file_);
}

namespace {

std::set<std::string> paths_with(const std::string& text, const char* outcome) {
    std::set<std::string> out;
    std::size_t at = 0;
    // An unreadable or cut line parses to a non-object and is passed over; the header line has no
    // "path" and is passed over the same way. Setting `at` past the end of the text ends the loop.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
        if (line.is_object() && line.contains("path") && line["path"].is_string() &&
            line.contains("outcome") && line["outcome"] == outcome)
            out.insert(journal_key(line["path"].get<std::string>(),
                                   line.contains("fs_id") ? fs_id_text(line["fs_id"]) : std::string()));
        at = end + 1;
    }
    return out;
}

} // namespace

std::set<std::string> Journal::deleted_paths(const std::string& text) {
    return paths_with(text, "deleted");
}

std::set<std::string> Journal::unknown_paths(const std::string& text) {
    std::set<std::string> unknown = paths_with(text, "unknown");
    // A file with a "deleted" line anywhere in the journal is not unknown, whatever the order of
    // its lines.
    for (const auto& path : paths_with(text, "deleted"))
        unknown.erase(path);
    return unknown;
}

} // namespace vestrel

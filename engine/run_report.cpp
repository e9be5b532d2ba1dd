#include "engine/run_report.h"

#include "engine/journal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace vestrel {

namespace {

// Every read of the run's results goes through here, so that a change in how ScanState keeps them touches
// this block alone. The report reads nothing else of the state. Callers take the texts
// by value just as well, should the state come to compute them.
struct Results {
    const ScanState& state;

    std::size_t duplicate_count() const { return state.duplicate_list.size(); }
    // Entries from here on have no detail (only a path).
    std::size_t detail_count() const { return state.duplicate_details.size(); }
    std::string path(std::size_t i) const { return state.duplicate_list[i]; }
    std::string md5(std::size_t i) const { return state.duplicate_md5(i); }
    std::string kept(std::size_t i) const { return state.kept_path(i); }
    DeleteOutcome outcome(std::size_t i) const { return state.duplicate_details[i].outcome; }
    const std::string& failure(std::size_t i) const { return state.duplicate_details[i].failure; }
    // The delete request (from 1) whose answer decided it; 0 for none.
    std::uint32_t request(std::size_t i) const { return state.duplicate_details[i].request; }
    // What the groups are sorted by: the kept copy's position in the file list (one path, one position).
    std::size_t group_key(std::size_t i) const { return state.duplicate_details[i].kept; }

    const std::vector<std::string>& listing_errors() const { return state.listing_errors; }
    const std::vector<std::string>& skipped_entries() const { return state.skipped_entries; }
    const std::vector<ScanState::DigestConflict>& digest_conflicts() const { return state.digest_conflicts; }
    std::size_t directories() const { return state.directory_count.load(); }
    std::size_t files() const { return state.file_count.load(); }
    std::int32_t deleted() const { return state.deleted_count.load(); }
    std::int32_t failed() const { return state.failed_count.load(); }
    std::int32_t unknown() const { return state.unknown_count.load(); }
    std::int32_t gone() const { return state.gone_count.load(); }
    std::uint32_t delete_requests() const { return state.delete_requests.load(); }
};

using Json = nlohmann::ordered_json;

// Hands nlohmann's serializer output on to a ChunkWriter.
class ChunkAdapter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ChunkAdapter(ChunkWriter& out) : out_(out) {}
    void write_character(char c) override { out_.put(c); }
    void write_characters(const char* s, std::size_t length) override { out_.write({s, length}); }

private:
    ChunkWriter& out_;
};

// Writes a JSON value piece by piece in the layout of dump(2, ' ', false, replace): the structure (commas,
// line ends, indents) here, every scalar through nlohmann's own serializer, so that escapes, the replacement
// of bytes that are not UTF-8 and the forms of numbers are the library's.
class PrettyWriter {
public:
    explicit PrettyWriter(ChunkWriter& out)
        : out_(out), serializer_(std::make_shared<ChunkAdapter>(out), ' ', Json::error_handler_t::replace),
          text_(std::string()) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Starts an object's member; `name` is one of our own keys (plain ASCII, nothing to escape).
    void key(std::string_view name) {
        next();
        out_.put('"');
        out_.write(name);
        out_.write("\": ");
    }
    // Starts an array's element.
    void element() { next(); }
    void string(const std::string& text) {
        // One string value reused, so that its buffer is not allocated anew for every text.
        *text_.get_ptr<std::string*>() = text;
        serializer_.dump(text_, false, false, 0);
    }
    void value(const Json& value) { serializer_.dump(value, false, false, 0); }

    void string_member(std::string_view name, const std::string& text) {
        key(name);
        string(text);
    }
    void value_member(std::string_view name, const Json& json) {
        key(name);
        value(json);
    }
    void string_array(const std::vector<std::string>& texts) {
        begin_array();
        for (const auto& text : texts) {
            element();
            string(text);
        }
        end_array();
    }

private:
    void open(char bracket) {
        out_.put(bracket);
        empty_.push_back(true);
    }
    void close(char bracket) {
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) {
            out_.put('\n');
            indent();
        }
        out_.put(bracket);
    }
    void next() {
        if (empty_.back()) {
            empty_.back() = false;
            out_.put('\n');
        } else {
            out_.write(",\n");
        }
        indent();
    }
    void indent() {
        for (std::size_t level = 0; level < empty_.size(); ++level)
            out_.write("  ");
    }

    ChunkWriter& out_;
    nlohmann::detail::serializer<Json> serializer_;
    Json text_;
    std::vector<bool> empty_; // per open container: nothing written into it yet
};

// Per group: the copy that stayed, and what became of each other copy, with why. Groups are the duplicates
// that share a kept path, in the order of their first member; members keep their order. Found by sorting
// positions (by group key, then position) rather than through a map of texts.
void write_groups(PrettyWriter& w, const Results& r) {
    const std::size_t count = std::min(r.detail_count(), r.duplicate_count());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& key_a = r.group_key(a);
        const auto& key_b = r.group_key(b);
        return key_a != key_b ? key_a < key_b : a < b;
    });
    std::vector<std::size_t> starts; // where each group begins in `order`
    for (std::size_t k = 0; k < count; ++k)
        if (k == 0 || r.group_key(order[k]) != r.group_key(order[k - 1]))
            starts.push_back(k);
    // A group's first position is its first member's.
    std::sort(starts.begin(), starts.end(),
              [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });

    w.begin_array();
    for (const std::size_t start : starts) {
        std::size_t end = start + 1;
        while (end < count && r.group_key(order[end]) == r.group_key(order[start]))
            ++end;
        const auto members = [&](auto wanted, auto write) {
            w.begin_array();
            for (std::size_t k = start; k < end; ++k)
                if (wanted(r.outcome(order[k]))) {
                    w.element();
                    write(order[k]);
                }
            w.end_array();
        };
        const auto path_only = [&](std::size_t i) { w.string(r.path(i)); };
        w.element();
        w.begin_object();
        w.string_member("md5", r.md5(order[start]));
        w.string_member("stayed", r.kept(order[start]));
        w.key("went");
        members([](DeleteOutcome o) { return o == DeleteOutcome::deleted; }, path_only);
        w.key("gone");
        members([](DeleteOutcome o) { return o == DeleteOutcome::gone; }, path_only);
        w.key("failed");
        members([](DeleteOutcome o) { return o == DeleteOutcome::failed || o == DeleteOutcome::unknown; },
                [&](std::size_t i) {
                    w.begin_object();
                    w.string_member("path", r.path(i));
                    w.value_member("outcome", delete_outcome_name(r.outcome(i)));
                    w.string_member("why", r.failure(i));
                    w.end_object();
                });
        w.key("skipped");
        members([](DeleteOutcome o) { return o == DeleteOutcome::skipped; },
                [&](std::size_t i) {
                    w.begin_object();
                    w.string_member("path", r.path(i));
                    w.string_member("why", r.failure(i));
                    w.end_object();
                });
        w.key("not_sent");
        members([](DeleteOutcome o) { return o == DeleteOutcome::planned || o == DeleteOutcome::pending; },
                path_only);
        w.end_object();
    }
    w.end_array();
}

} // namespace

const char* outcome_name(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::finished:
        return "finished";
    case RunOutcome::token_failed:
        return "token_failed";
    case RunOutcome::root_failed:
        return "root_failed";
    case RunOutcome::listing_failed:
        return "listing_failed";
    case RunOutcome::stopped:
        return "stopped";
    case RunOutcome::held:
        return "held";
    }
    return "unknown";
}

void write_report_json(ChunkWriter& out, const ReportSettings& settings, const ScanState& state,
                       RunOutcome outcome, double seconds) {
    const Results r{state};
    PrettyWriter w(out);
    w.begin_object();
    w.string_member("origin", settings.origin);
    w.value_member("outcome", outcome_name(outcome));
    w.value_member("seconds", static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000);
    w.key("settings");
    w.begin_object();
    w.value_member("threads", settings.threads);
    w.string_member("delay", std::to_string(settings.delay_ms));
    w.value_member("skip_errors", settings.skip_errors);
    w.value_member("output_duplicates", settings.output_duplicates);
    w.value_member("dry_run", settings.dry_run);
    w.value_member("pause_ms", settings.pause_ms);
    w.value_member("batch", settings.batch);
    w.end_object();
    w.key("counts");
    w.begin_object();
    w.value_member("directories", r.directories());
    w.value_member("files", r.files());
    w.value_member("duplicates", r.duplicate_count());
    w.value_member("deleted", r.deleted());
    w.value_member("failed", r.failed());
    w.value_member("unknown", r.unknown());
    w.value_member("gone", r.gone());
    w.value_member("delete_requests", r.delete_requests());
    w.value_member("skipped_entries", r.skipped_entries().size());
    w.end_object();

    w.key("duplicates");
    w.begin_array();
    for (std::size_t i = 0; i < r.duplicate_count(); ++i) {
        w.element();
        w.begin_object();
        w.string_member("path", r.path(i));
        if (i < r.detail_count()) {
            w.string_member("md5", r.md5(i));
            w.string_member("kept", r.kept(i));
            const DeleteOutcome o = r.outcome(i);
            w.value_member("outcome", delete_outcome_name(o));
            w.value_member("request", r.request(i) == 0 ? Json(nullptr) : Json(r.request(i)));
            if (o == DeleteOutcome::failed || o == DeleteOutcome::unknown || o == DeleteOutcome::skipped ||
                o == DeleteOutcome::gone)
                w.string_member("error", r.failure(i));
        }
        w.end_object();
    }
    w.end_array();
    w.key("groups");
    write_groups(w, r);
    w.key("listing_errors");
    w.string_array(r.listing_errors());
    // Entries that were neither a file nor a directory, and digests left alone because their sizes differ.
    w.key("skipped_entries");
    w.string_array(r.skipped_entries());
    w.key("digest_conflicts");
    w.begin_array();
    for (const auto& conflict : r.digest_conflicts()) {
        w.element();
        w.begin_object();
        w.string_member("md5", conflict.md5);
        w.key("paths");
        w.string_array(conflict.paths);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    out.put('\n');
}

bool write_report(const std::string& path, const ReportSettings& settings, const ScanState& state,
                  RunOutcome outcome, double seconds, std::string& message) {
    return write_file_atomically(
        path, [&](ChunkWriter& out) { write_report_json(out, settings, state, outcome, seconds); }, message);
}

} // namespace vestrel

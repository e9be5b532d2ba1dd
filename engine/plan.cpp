/*
 * Turns a finished scan into a plan, writes a plan as indented JSON, and reads that text back.
 * make_plan groups the finder's deletions by the copy they keep. plan_json and read_plan agree on
 * every field name, with the remove list stored as "delete" in the file. Sizes and times missing
 * in memory are -1 and are written as null; read_plan turns null or non-integer values back into
 * -1. Reading refuses any group that keeps nothing, deletes its own kept copy, or deletes a copy
 * that another group keeps.
 */
#include "engine/plan.h"

#include "engine/listing_entry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <map>

namespace vestrel {

namespace {

using json = nlohmann::ordered_json;

bool all_digits(const std::string& text) {
    // At most 19 digits always fits in unsigned 64 bits (below 10^19), so the stoull in entry_json
    // cannot overflow. An empty text fails the test and goes to the null branch.
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// For example, fs_id "12345" is written as the number 12345, "a1" stays a string, and an empty one
// becomes null.
json entry_json(const PlanEntry& entry) {
    json out;
    out["path"] = entry.path;
    // The service's file numbers are numbers; anything else it gave is kept as text.
    if (all_digits(entry.fs_id))
        out["fs_id"] = std::stoull(entry.fs_id);
    else if (!entry.fs_id.empty())
        out["fs_id"] = entry.fs_id;
    else
        out["fs_id"] = nullptr;
    out["size"] = entry.size >= 0 ? json(entry.size) : json(nullptr);
    out["server_mtime"] = entry.server_mtime >= 0 ? json(entry.server_mtime) : json(nullptr);
    return out;
}

// Copies only the four fields a plan records; the md5 goes on the group instead.
PlanEntry entry_of(const FileEntry& file) {
    return {file.path, file.fs_id, file.size, file.server_mtime};
}

// A missing key, a null, a string or a fraction all read as -1, the same value that entry_json
// writes as null.
std::int64_t number_or_absent(const json& item, const char* key) {
    if (!item.contains(key) || !item[key].is_number_integer())
        return -1;
    return item[key].get<std::int64_t>();
}

// The path must be a string. A numeric fs_id is dumped back to its digits, so 12345 reads as
// "12345", and any other type leaves fs_id empty. An empty path still returns true; read_plan
// checks for it.
bool read_entry(const json& item, PlanEntry& entry) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string())
        return false;
    entry.path = item["path"].get<std::string>();
    if (item.contains("fs_id")) {
        const json& id = item["fs_id"];
        if (id.is_number_unsigned() || id.is_number_integer())
            entry.fs_id = id.dump();
        else if (id.is_string())
            entry.fs_id = id.get<std::string>();
    }
    entry.size = number_or_absent(item, "size");
    entry.server_mtime = number_or_absent(item, "server_mtime");
    return true;
}

} // namespace

// Counts only the copies to delete; each group's kept copy is not included.
std::size_t Plan::deletion_count() const {
    std::size_t count = 0;
    for (const auto& group : groups)
        count += group.remove.size();
    return count;
}

std::string utc_time_text(std::int64_t seconds, const char* format) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
#ifdef _WIN32
    // gmtime_s reports failure with a nonzero error code, and gmtime_r reports it with null.
    if (gmtime_s(&parts, &time) != 0)
        return {};
#else
    if (gmtime_r(&time, &parts) == nullptr)
        return {};
#endif
    char text[64];
    // strftime returns 0 when the result would not fit in 64 bytes, and that case gives an empty
    // text.
    return std::strftime(text, sizeof text, format, &parts) != 0 ? std::string(text) : std::string();
}

std::string utc_now_text() {
    // This is UTC in ISO 8601 form with a trailing Z, the form that plan.created holds.
    return utc_time_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()),
                         "%Y-%m-%dT%H:%M:%SZ");
}

Plan make_plan(const ScanState& state, const std::string& origin, const std::vector<std::string>& rules) {
    Plan plan;
    plan.origin = origin;
    plan.created = utc_now_text();
    plan.rules = rules;
    std::map<std::size_t, std::size_t> group_of; // kept position -> group
    for (const auto& detail : state.duplicate_details) {
        // emplace inserts only the first time a kept position is seen, and slot->second then names
        // that group either way. For example, deletions (kept 4, entry 7), (kept 2, entry 9),
        // (kept 4, entry 8) give group 0 keeping 4 and removing 7 and 8, and group 1 keeping 2 and
        // removing 9. Groups appear in the order their kept copy is first met.
        auto [slot, added] = group_of.emplace(detail.kept, plan.groups.size());
        if (added) {
            // The group's md5 and size are taken from the kept copy.
            const FileEntry& kept = state.file_list[detail.kept];
            PlanGroup group;
            group.md5 = kept.md5;
            group.size = kept.size;
            group.keep = entry_of(kept);
            plan.groups.push_back(std::move(group));
        }
        plan.groups[slot->second].remove.push_back(entry_of(state.file_list[detail.entry]));
    }
    return plan;
}

std::string plan_json(const Plan& plan) {
    // ordered_json keeps insertion order, so the keys appear in the file as written here.
    json out;
    out["version"] = plan.version;
    out["origin"] = plan.origin;
    out["created"] = plan.created;
    out["rules"] = plan.rules;
    json groups = json::array();
    for (const auto& group : plan.groups) {
        json item;
        item["md5"] = group.md5;
        item["size"] = group.size >= 0 ? json(group.size) : json(nullptr);
        item["keep"] = entry_json(group.keep);
        json remove = json::array();
        for (const auto& entry : group.remove)
            remove.push_back(entry_json(entry));
        item["delete"] = std::move(remove);
        groups.push_back(std::move(item));
    }
    out["groups"] = std::move(groups);
    // Two-space indent, no forced ASCII escaping, and invalid UTF-8 in a path replaced rather than
    // thrown on; the text ends with a newline.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool read_plan(const std::string& text, Plan& plan, std::string& message) {
    plan = Plan();
    // Exceptions are off, so text that is not JSON yields a discarded value. That value is not an
    // object and so gets the first message.
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        message = "the plan is not a JSON object";
        return false;
    }
    if (!doc.contains("version") || doc["version"] != 1) {
        message = "the plan is not of version 1";
        return false;
    }
    // origin, created and rules are optional; values of the wrong type are passed over without a
    // message.
    if (doc.contains("origin") && doc["origin"].is_string())
        plan.origin = doc["origin"].get<std::string>();
    if (doc.contains("created") && doc["created"].is_string())
        plan.created = doc["created"].get<std::string>();
    if (doc.contains("rules") && doc["rules"].is_array())
        for (const auto& rule : doc["rules"])
            if (rule.is_string())
                plan.rules.push_back(rule.get<std::string>());
    if (!doc.contains("groups") || !doc["groups"].is_array()) {
        message = "the plan has no list of groups";
        return false;
    }
    for (std::size_t g = 0; g < doc["groups"].size(); ++g) {
        const json& item = doc["groups"][g];
        const std::string where = "group " + std::to_string(g + 1);
        // The md5 must be a string that is_usable_digest accepts, or the whole plan is refused.
        if (!item.is_object() || !item.contains("md5") || !item["md5"].is_string() ||
            !is_usable_digest(item["md5"].get<std::string>())) {
            message = where + " has no usable md5";
            return false;
        }
        PlanGroup group;
        group.md5 = item["md5"].get<std::string>();
        group.size = number_or_absent(item, "size");
        // A group must keep a copy: without one its deletions would remove the last copy of the file.
        if (!item.contains("keep") || !read_entry(item["keep"], group.keep) || group.keep.path.empty()) {
            message = where + " (md5 " + group.md5 + ") keeps nothing; refused";
            return false;
        }
        if (!item.contains("delete") || !item["delete"].is_array()) {
            message = where + " has no list of copies to delete";
            return false;
        }
        for (const auto& entry_item : item["delete"]) {
            PlanEntry entry;
            if (!read_entry(entry_item, entry) || entry.path.empty()) {
                message = where + " names a copy to delete without a path";
                return false;
            }
            // Comparing normalised paths catches a deleted copy whose path is spelled differently
            // from the kept one.
            if (normalise_path(entry.path) == normalise_path(group.keep.path)) {
                message = where + " (md5 " + group.md5 +
                          ") deletes the copy it keeps, so it keeps nothing; refused";
                return false;
            }
            group.remove.push_back(std::move(entry));
        }
        plan.groups.push_back(std::move(group));
    }
    // Two groups that keep each other's copy would delete both.
    std::map<std::string, std::size_t> kept;
    // emplace keeps the first group for a path kept twice. Only membership matters for the check
    // below.
    for (std::size_t g = 0; g < plan.groups.size(); ++g)
        kept.emplace(normalise_path(plan.groups[g].keep.path), g);
    // For example, if group 1 keeps /a and deletes /b while group 2 keeps /b and deletes /a, the
    // plan is refused at group 1.
    for (std::size_t g = 0; g < plan.groups.size(); ++g)
        for (const auto& entry : plan.groups[g].remove)
            if (kept.count(normalise_path(entry.path)) != 0) {
                message = "group " + std::to_string(g + 1) + " deletes " + entry.path +
                          ", which another group keeps; refused";
                return false;
            }
    return true;
}

} // namespace vestrel

#pragma once
// A plan: what a run would delete and what it keeps, as a JSON file a person can read and edit before
// `vestrel apply` carries it out (docs/plan-format.md, docs/plan.schema.json).

#include "engine/scan_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel {

struct PlanEntry {
    std::string path;
    std::string fs_id; // as the service gave it; empty when it gave none
    std::int64_t size = -1;
    std::int64_t server_mtime = -1;
};

struct PlanGroup {
    std::string md5;
    std::int64_t size = -1;
    PlanEntry keep;
    std::vector<PlanEntry> remove; // "delete" in the file
};

struct Plan {
    int version = 1;
    std::string origin;
    std::string created; // UTC, "2026-12-12T19:08:25Z"
    std::vector<std::string> rules;
    std::vector<PlanGroup> groups;

    std::size_t deletion_count() const;
};

// The plan of a run whose finder has finished: one group per kept copy, its deletions in the finder's order.
Plan make_plan(const ScanState& state, const std::string& origin, const std::vector<std::string>& rules);

// The plan's file text.
std::string plan_json(const Plan& plan);

// Reads a plan's text. False with a one-line message when it is not a plan of version 1, or when a group
// keeps nothing (no keep entry, an empty path, or its kept path also planned for deletion).
bool read_plan(const std::string& text, Plan& plan, std::string& message);

// The current time as the plan and the journal write it.
std::string utc_now_text();

// A time in seconds since 1970 as UTC, in strftime's `format`; empty when it is no time the system can show.
std::string utc_time_text(std::int64_t seconds, const char* format);

} // namespace vestrel

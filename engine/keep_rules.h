#pragma once
// Which copy of a group of duplicates stays. Protected folders come first (a copy there is never deleted),
// then the preferred folders (first match wins), then the keep rules in turn, each breaking the ties of the
// one before; the walk order breaks the last ties (the copy a one-worker walk records last stays).

#include "engine/scan_state.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

enum class KeepRule { oldest, newest, shortest_path, longest_path, shallowest, deepest, name };

struct KeepPolicy {
    std::vector<KeepRule> rules;
    std::vector<std::string> prefer;  // folders, normalised; the first one holding a copy wins
    std::vector<std::string> protect; // folders, normalised; nothing under them is deleted

    bool empty() const { return rules.empty() && prefer.empty() && protect.empty(); }
};

// "oldest,newest,..." as rules; false with a message naming the unknown rule.
bool parse_keep_rules(std::string_view text, std::vector<KeepRule>& rules, std::string& message);
const char* keep_rule_name(KeepRule rule);

// Whether `path` is `folder` or lies under it (both compared normalised; "/" holds everything).
bool is_under(std::string_view path, std::string_view folder);

bool is_protected(const KeepPolicy& policy, std::string_view path);

// The copy of a group that stays. `members` are positions in `files`, in walk order: the first is the one
// the walk order keeps. Never empty.
std::size_t choose_kept(const FileList& files, const std::vector<std::size_t>& members,
                        const KeepPolicy& policy);

} // namespace vestrel

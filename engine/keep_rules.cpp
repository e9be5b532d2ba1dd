/*
 * Parses the --keep rule list and picks which member of a duplicate group is kept. choose_kept
 * narrows its candidates in stages: the protected copies first, then the first preferred folder
 * that holds any candidate, then each rule in order until one candidate is left; the earliest
 * remaining member wins. Folder tests compare paths after normalise_path.
 */
#include "engine/keep_rules.h"

#include "engine/listing_entry.h"

#include <algorithm>
#include <functional>

namespace vestrel {

namespace {

struct RuleName {
    const char* name;
    KeepRule rule;
};
// Parsing and naming both use this table; the message in parse_keep_rules lists the names
// separately, so a new rule has to be added to both.
constexpr RuleName rule_names[] = {
    {"oldest", KeepRule::oldest},
    {"newest", KeepRule::newest},
    {"shortest-path", KeepRule::shortest_path},
    {"longest-path", KeepRule::longest_path},
    {"shallowest", KeepRule::shallowest},
    {"deepest", KeepRule::deepest},
    {"name", KeepRule::name},
};

std::size_t depth(std::string_view path) {
    // Depth is the count of "/" in the normalised path: a path that normalises to "/a/b/c.txt"
    // gives 3.
    std::string norm = normalise_path(path);
    return static_cast<std::size_t>(std::count(norm.begin(), norm.end(), '/'));
}

// Keeps the candidates that are best by `better`, a strict order (a before b when a is better).
void keep_best(std::vector<std::size_t>& candidates,
               const std::function<bool(std::size_t, std::size_t)>& better) {
    // Two passes: the first finds one best candidate, the second keeps every candidate the best
    // does not beat, so ties survive in their original order for the later rules. For path lengths
    // 5, 3, 3 with shorter better, both 3s stay. `candidates` must not be empty.
    std::size_t best = candidates.front();
    for (std::size_t c : candidates)
        if (better(c, best))
            best = c;
    std::vector<std::size_t> tied;
    for (std::size_t c : candidates)
        if (!better(best, c))
            tied.push_back(c);
    candidates.swap(tied);
}

} // namespace

bool parse_keep_rules(std::string_view text, std::vector<KeepRule>& rules, std::string& message) {
    // An empty text, or an empty word between or after commas, matches no name and fails;
    // "oldest," fails on the empty word after the comma. `rules` is appended to without being
    // cleared, so on failure the words before the bad one are already in it.
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = std::min(text.find(',', at), text.size());
        std::string_view word = text.substr(at, comma - at);
        auto found = std::find_if(std::begin(rule_names), std::end(rule_names),
                                  [&](const RuleName& r) { return word == r.name; });
        if (found == std::end(rule_names)) {
            message =
                "--keep knows oldest, newest, shortest-path, longest-path, shallowest, deepest and name, "
                "not \"" +
                std::string(word) + "\"";
            return false;
        }
        rules.push_back(found->rule);
        at = comma + 1;
    }
    return true;
}

// Returns an empty text for a value that is not in the table.
const char* keep_rule_name(KeepRule rule) {
    for (const auto& r : rule_names)
        if (r.rule == rule)
            return r.name;
    return "";
}

bool is_under(std::string_view path, std::string_view folder) {
    std::string p = normalise_path(path);
    std::string f = normalise_path(folder);
    // The root holds every absolute path. Otherwise the path must equal the folder or go on with
    // "/" right after it: "/a/b" is under "/a", "/a/bc" is not.
    if (f == "/")
        return !p.empty() && p.front() == '/';
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

bool is_protected(const KeepPolicy& policy, std::string_view path) {
    return std::any_of(policy.protect.begin(), policy.protect.end(),
                       [&](const std::string& folder) { return is_under(path, folder); });
}

std::size_t choose_kept(const FileList& files, const std::vector<std::size_t>& members,
                        const KeepPolicy& policy) {
    // Candidates are positions in `members`. The group's paths are rebuilt once, and only when something
    // reads them: the times alone decide "oldest" and "newest" (a review at a million files changes its rule
    // over every group at once).
    const bool reads_paths = !policy.protect.empty() || !policy.prefer.empty() ||
                             std::any_of(policy.rules.begin(), policy.rules.end(), [](KeepRule rule) {
                                 return rule != KeepRule::oldest && rule != KeepRule::newest;
                             });
    std::vector<std::string> paths;
    if (reads_paths) {
        paths.reserve(members.size());
        for (std::size_t m : members)
            paths.push_back(files.path(m));
    }
    std::vector<std::size_t> candidates;
    // A protected copy stays whatever the rules say, so the one named as kept is one of them.
    for (std::size_t i = 0; i < members.size() && !policy.protect.empty(); ++i)
        if (is_protected(policy, paths[i]))
            candidates.push_back(i);
    // With no protected copy, every member is a candidate.
    if (candidates.empty())
        for (std::size_t i = 0; i < members.size(); ++i)
            candidates.push_back(i);
    // Only the first folder in prefer that holds any candidate narrows them, and the folders after
    // it are not tried; a folder that holds none leaves the candidates as they are.
    for (const auto& folder : policy.prefer) {
        std::vector<std::size_t> under;
        for (std::size_t c : candidates)
            if (is_under(paths[c], folder))
                under.push_back(c);
        if (!under.empty()) {
            candidates.swap(under);
            break;
        }
    }
    for (KeepRule rule : policy.rules) {
        if (candidates.size() == 1)
            break;
        auto path = [&](std::size_t i) -> const std::string& { return paths[i]; };
        // A copy without a time is never older or newer than another.
        auto time = [&](std::size_t i) { return files.server_mtime(members[i]); };
        switch (rule) {
        case KeepRule::oldest:
            keep_best(candidates, [&](std::size_t a, std::size_t b) {
                // A copy with a time beats one without, and two without times tie. With times 20,
                // -1 and 10 under oldest, 10 is best and the only one kept, since it beats both
                // others.
                return time(a) >= 0 && (time(b) < 0 || time(a) < time(b));
            });
            break;
        case KeepRule::newest:
            keep_best(candidates, [&](std::size_t a, std::size_t b) {
                return time(a) >= 0 && (time(b) < 0 || time(a) > time(b));
            });
            break;
        case KeepRule::shortest_path:
            keep_best(candidates,
                      [&](std::size_t a, std::size_t b) { return path(a).size() < path(b).size(); });
            break;
        case KeepRule::longest_path:
            keep_best(candidates,
                      [&](std::size_t a, std::size_t b) { return path(a).size() > path(b).size(); });
            break;
        case KeepRule::shallowest:
            keep_best(candidates,
                      [&](std::size_t a, std::size_t b) { return depth(path(a)) < depth(path(b)); });
            break;
        case KeepRule::deepest:
            keep_best(candidates,
                      [&](std::size_t a, std::size_t b) { return depth(path(a)) > depth(path(b)); });
            break;
        case KeepRule::name:
            // A plain byte comparison of the whole paths, so the lexically smallest path wins and
            // only identical paths tie.
            keep_best(candidates, [&](std::size_t a, std::size_t b) { return path(a) < path(b); });
            break;
        }
    }
    // The walk order breaks what is left: members came in walk order, and candidates kept that order.
    return members[candidates.front()];
}

} // namespace vestrel

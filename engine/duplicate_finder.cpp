#include "engine/duplicate_finder.h"

#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vestrel {

namespace {

// An open-addressing set of entry positions keyed by one text field of the entry. A cell holds the key's
// hash in its upper half and the position plus one in its lower half (0 marks a free cell), so that most
// probes are settled without touching the entry; at most half the cells are used.
class PositionSet {
public:
    explicit PositionSet(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity <<= 1;
        cells_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    // Finds the stored position whose key equals `key`: (position, true); or the free cell where it would
    // go: (cell, false).
    template <class KeyOf>
    std::pair<std::size_t, bool> find(std::string_view key, KeyOf key_of) {
        std::uint64_t hash = std::hash<std::string_view>{}(key);
        std::uint64_t tag = hash >> 32;
        std::size_t cell = static_cast<std::size_t>(hash) & mask_;
        for (;;) {
            std::uint64_t stored = cells_[cell];
            if (stored == 0) {
                pending_tag_ = tag;
                return {cell, false};
            }
            if ((stored >> 32) == tag) {
                std::size_t position = static_cast<std::size_t>(stored & 0xFFFFFFFFu) - 1;
                if (key_of(position) == key)
                    return {position, true};
            }
            cell = (cell + 1) & mask_;
        }
    }

    // Stores `position` in the free cell the last find() returned.
    void put(std::size_t cell, std::size_t position) {
        cells_[cell] = (pending_tag_ << 32) | (static_cast<std::uint64_t>(position) + 1);
    }

private:
    std::vector<std::uint64_t> cells_;
    std::size_t mask_ = 0;
    std::uint64_t pending_tag_ = 0;
};

} // namespace

std::vector<std::size_t> walk_order(const std::deque<FileEntry>& files,
                                    const std::unordered_map<std::string, std::vector<std::string>>& children,
                                    const std::string& root) {
    std::unordered_map<std::string, std::size_t> rank;
    std::vector<std::string> queue{normalise_path(root)};
    rank.emplace(queue.front(), 0);
    for (std::size_t k = 0; k < queue.size(); ++k) {
        auto found = children.find(queue[k]);
        if (found == children.end())
            continue;
        for (const auto& child : found->second)
            if (rank.emplace(child, queue.size()).second)
                queue.push_back(child);
    }
    const std::size_t unreached = queue.size();
    std::vector<std::size_t> directory_rank(files.size());
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto found = rank.find(files[i].directory);
        directory_rank[i] = found == rank.end() ? unreached : found->second;
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (directory_rank[a] != directory_rank[b])
            return directory_rank[a] < directory_rank[b];
        if (directory_rank[a] == unreached)
            return false;
        return files[a].position < files[b].position;
    });
    return order;
}

std::vector<PlannedDeletion> plan_deletions(const std::deque<FileEntry>& files,
                                            std::vector<std::vector<std::size_t>>* conflicts,
                                            const std::vector<std::size_t>* order, const KeepPolicy* policy) {
    const std::size_t count = files.size();
    std::vector<std::string> keys(count); // normalised paths
    for (std::size_t i = 0; i < count; ++i)
        keys[i] = normalise_path(files[i].path);
    PositionSet digests(count);
    PositionSet paths(count);
    PositionSet ids(count);
    auto md5_of = [&](std::size_t i) -> std::string_view { return files[i].md5; };
    auto path_of = [&](std::size_t i) -> std::string_view { return keys[i]; };
    auto id_of = [&](std::size_t i) -> std::string_view { return files[i].fs_id; };

    // First walk: which entries are files of their own, and the copy of each digest that stays.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> kept_of(count,
                                     none); // for each own file: the position of its digest's kept copy
    std::vector<std::int64_t> group_size(count, -1);
    std::vector<char> group_conflict(count, 0);
    std::vector<std::size_t> walk;
    walk.reserve(count);
    for (std::size_t k = count; k-- > 0;) {
        const std::size_t i = order != nullptr ? (*order)[k] : k;
        const FileEntry& entry = files[i];
        if (entry.md5.empty())
            continue;
        auto [path_cell, path_seen] = paths.find(keys[i], path_of);
        if (path_seen)
            continue;
        paths.put(path_cell, i);
        if (!entry.fs_id.empty()) {
            auto [id_cell, id_seen] = ids.find(entry.fs_id, id_of);
            if (id_seen)
                continue;
            ids.put(id_cell, i);
        }
        auto [found, digest_seen] = digests.find(entry.md5, md5_of);
        std::size_t kept = digest_seen ? found : i;
        if (!digest_seen)
            digests.put(found, i);
        kept_of[i] = kept;
        walk.push_back(i);
        if (entry.size >= 0) {
            if (group_size[kept] < 0)
                group_size[kept] = entry.size;
            else if (group_size[kept] != entry.size)
                group_conflict[kept] = 1;
        }
    }

    // The copy that stays in each group, when a policy chooses another than the first met.
    std::vector<std::size_t> chosen(count, none);
    if (policy != nullptr && !policy->empty()) {
        std::vector<std::size_t> group_slot(count, none);
        std::vector<std::vector<std::size_t>> members;
        for (std::size_t i : walk) {
            std::size_t kept = kept_of[i];
            if (group_slot[kept] == none) {
                group_slot[kept] = members.size();
                members.emplace_back();
            }
            members[group_slot[kept]].push_back(i);
        }
        for (const auto& group : members)
            if (group.size() > 1)
                chosen[group.front()] = choose_kept(files, group, *policy);
    }

    // Second walk, in the same order: the deletions of groups without a conflict.
    std::vector<PlannedDeletion> plan;
    std::vector<std::size_t> conflict_slot(count, none);
    for (std::size_t i : walk) {
        std::size_t first = kept_of[i];
        std::size_t kept = chosen[first] != none ? chosen[first] : first;
        if (group_conflict[first]) {
            if (conflicts != nullptr) {
                if (conflict_slot[first] == none) {
                    conflict_slot[first] = conflicts->size();
                    conflicts->emplace_back();
                }
                (*conflicts)[conflict_slot[first]].push_back(i);
            }
            continue;
        }
        if (kept != i && (policy == nullptr || !is_protected(*policy, files[i].path)))
            plan.push_back({i, kept});
    }
    return plan;
}

// ---- the finder stage of a run ---------------------------------------------------------------------------

void SlimmingRun::find_duplicates() {
    std::vector<std::vector<std::size_t>> conflicts;
    // The files in the order a one-worker walk records them, so that the copy that stays does not depend on
    // which worker happened to finish first.
    const std::vector<std::size_t> order =
        walk_order(state_.file_list, state_.directory_children, options_.root);
    std::vector<PlannedDeletion> plan = plan_deletions(state_.file_list, &conflicts, &order, &options_.keep);
    for (const auto& group : conflicts) {
        ScanState::DigestConflict conflict;
        conflict.md5 = state_.file_list[group.front()].md5;
        for (std::size_t i : group)
            conflict.paths.push_back(state_.file_list[i].path);
        view_.append_log(">>>md5 " + conflict.md5 +
                         " is given for files of different sizes; none is deleted\r\n");
        state_.digest_conflicts.push_back(std::move(conflict));
    }
    state_.duplicate_list.reserve(plan.size());
    state_.duplicate_details.reserve(plan.size());
    for (const auto& planned : plan) {
        const FileEntry& entry = state_.file_list[planned.entry];
        state_.duplicate_list.push_back(entry.path);
        state_.duplicate_details.push_back({entry.md5,
                                            state_.file_list[planned.kept].path,
                                            DeleteOutcome::pending,
                                            {},
                                            planned.entry,
                                            planned.kept});
    }
    state_.duplicate_count.store(state_.duplicate_list.size());
    state_.finder_running.store(0);
}

} // namespace vestrel

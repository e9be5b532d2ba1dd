#include "engine/duplicate_finder.h"

#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace vestrel {

namespace {

constexpr std::uint32_t no_index = 0xFFFFFFFFu;

// An open-addressing set of entry positions; the caller gives each position's hash and says which stored
// position has an equal key. A cell holds the position plus one (0 marks a free cell), and while positions
// fit in 24 bits, 8 bits of the hash above them, so that most probes are settled without touching an entry.
// At most half the cells are used, four bytes a cell.
class PositionSet {
public:
    explicit PositionSet(std::size_t expected) : tagged_(expected < (std::size_t{1} << 24) - 1) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity <<= 1;
        cells_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    // Stores `position` unless an equal one is there: then that one, else no_index.
    template <class Equal>
    std::uint32_t insert(std::uint64_t hash, std::uint32_t position, Equal equal) {
        hash ^= hash >> 29;
        std::size_t cell = static_cast<std::size_t>(hash) & mask_;
        const std::uint32_t tag = tagged_ ? static_cast<std::uint32_t>(hash >> 56) << 24 : 0;
        const std::uint32_t tag_mask = tagged_ ? 0xFF000000u : 0;
        for (;;) {
            const std::uint32_t stored = cells_[cell];
            if (stored == 0) {
                cells_[cell] = tag | (position + 1);
                return no_index;
            }
            if ((stored & tag_mask) == tag) {
                const std::uint32_t other = (stored & ~tag_mask) - 1;
                if (equal(other))
                    return other;
            }
            cell = (cell + 1) & mask_;
        }
    }

private:
    std::vector<std::uint32_t> cells_;
    std::size_t mask_ = 0;
    bool tagged_;
};

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

std::uint64_t hash_text(std::string_view text) {
    return mix(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)) * 0x9E3779B97F4A7C15ull +
               text.size());
}

std::uint64_t hash_md5(const FileList& files, std::size_t i) {
    const std::string_view key = files.md5_key(i);
    if (!files.md5_packed(i))
        return hash_text(key);
    // Every byte of the digest counts, mixed: the digests come from the service, and digests that share
    // a half (made up, or sent so) would otherwise all fall into one chain and stall the finder.
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, key.data(), sizeof low);
    std::memcpy(&high, key.data() + 8, sizeof high);
    std::uint32_t upper = 0;
    std::memcpy(&upper, key.data() + 16, sizeof upper);
    std::uint64_t hash =
        low ^ (high * 0xC2B2AE3D27D4EB4Full) ^ (static_cast<std::uint64_t>(upper) * 0x9E3779B97F4A7C15ull);
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

// A file's path as an identity: its directory and its last name, both normalised. A path that does not
// rebuild from its directory (kept whole) is normalised here and its parent looked up.
struct PathIdentity {
    std::uint32_t directory;
    std::string_view name;
};

} // namespace

std::vector<std::uint32_t> walk_order(const FileList& files, const std::string& root) {
    const DirectoryTable& directories = files.directories();
    const std::size_t directory_count = directories.size();
    // Ranks of directories as the one-worker walk queues them.
    std::vector<std::uint32_t> rank(directory_count, no_index);
    std::vector<std::uint32_t> queue;
    const std::uint32_t start = directories.find(normalise_path(root));
    if (start != DirectoryTable::none) {
        rank[start] = 0;
        queue.push_back(start);
    }
    for (std::size_t k = 0; k < queue.size(); ++k)
        for (std::uint32_t child : directories.children(queue[k]))
            if (rank[child] == no_index) {
                rank[child] = static_cast<std::uint32_t>(queue.size());
                queue.push_back(child);
            }
    const auto unreached = static_cast<std::uint32_t>(queue.size());
    const std::size_t count = files.size();
    auto rank_of = [&](std::size_t i) {
        const std::uint32_t d = files.directory(i);
        return d < directory_count && rank[d] != no_index ? rank[d] : unreached;
    };
    // A stable counting sort by rank, then each directory's files by their place in its listing (a
    // listing records them in that order already, so that sort rarely moves anything).
    std::vector<std::uint32_t> start_of(static_cast<std::size_t>(unreached) + 2, 0);
    for (std::size_t i = 0; i < count; ++i)
        ++start_of[rank_of(i) + 1];
    for (std::size_t r = 1; r < start_of.size(); ++r)
        start_of[r] += start_of[r - 1];
    std::vector<std::uint32_t> order(count);
    {
        std::vector<std::uint32_t> next(start_of.begin(), start_of.end() - 1);
        for (std::size_t i = 0; i < count; ++i)
            order[next[rank_of(i)]++] = static_cast<std::uint32_t>(i);
    }
    for (std::uint32_t r = 0; r < unreached; ++r) {
        auto first = order.begin() + start_of[r], last = order.begin() + start_of[r + 1];
        auto by_position = [&](std::uint32_t a, std::uint32_t b) {
            return files.position(a) < files.position(b);
        };
        if (!std::is_sorted(first, last, by_position))
            std::stable_sort(first, last, by_position);
    }
    return order;
}

std::vector<PlannedDeletion> plan_deletions(const FileList& files,
                                            std::vector<std::vector<std::size_t>>* conflicts,
                                            const std::vector<std::uint32_t>* order,
                                            const KeepPolicy* policy) {
    const std::size_t count = files.size();
    auto at = [&](std::size_t k) -> std::uint32_t {
        return order != nullptr ? (*order)[k] : static_cast<std::uint32_t>(k);
    };
    // Per entry: passed over (not a file of its own, or no digest), and the conflict mark of a kept copy.
    constexpr std::uint8_t passed_over = 1, conflicting = 2;
    std::vector<std::uint8_t> flags(count, 0);

    // Paths met before in the walk: the same file again. Paths kept whole are normalised once here.
    {
        const DirectoryTable& directories = files.directories();
        std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::string>> odd;
        auto identity = [&](std::uint32_t i) -> PathIdentity {
            if (!odd.empty() && (!files.path_rebuilds(i) || files.name(i).empty())) {
                auto found = odd.find(i);
                if (found != odd.end())
                    return {found->second.first, found->second.second};
            }
            return {files.directory(i), files.name(i)};
        };
        for (std::size_t i = 0; i < count; ++i) {
            // A rebuilt path is its directory and a name without "/": an identity already.
            if (files.path_rebuilds(i) && !files.name(i).empty())
                continue;
            const std::string path = files.path(i);
            std::string norm = normalise_path(path);
            const std::size_t slash = norm.rfind('/');
            std::string parent =
                slash == 0 || slash == std::string::npos ? std::string("/") : norm.substr(0, slash);
            const std::uint32_t d = directories.find(parent);
            if (d == DirectoryTable::none)
                odd.emplace(static_cast<std::uint32_t>(i), std::make_pair(no_index, std::move(norm)));
            else
                odd.emplace(static_cast<std::uint32_t>(i), std::make_pair(d, norm.substr(slash + 1)));
        }
        PositionSet paths(count);
        for (std::size_t k = count; k-- > 0;) {
            const std::uint32_t i = at(k);
            if (!files.has_md5(i)) {
                flags[i] = passed_over;
                continue;
            }
            const PathIdentity mine = identity(i);
            const std::uint64_t hash =
                hash_text(mine.name) ^ (static_cast<std::uint64_t>(mine.directory) * 0x9E3779B97F4A7C15ull);
            if (paths.insert(hash, i, [&](std::uint32_t other) {
                    const PathIdentity theirs = identity(other);
                    return theirs.directory == mine.directory && theirs.name == mine.name;
                }) != no_index)
                flags[i] = passed_over;
        }
    }
    // fs_ids met before: one file listed twice (moved while the walk ran).
    {
        PositionSet ids(count);
        char mine_buffer[20], theirs_buffer[20];
        for (std::size_t k = count; k-- > 0;) {
            const std::uint32_t i = at(k);
            if (flags[i] != 0 || !files.has_fs_id(i))
                continue;
            // A number is compared as a number; a text (never the writing of a number) as a text.
            const bool packed = files.fs_id_packed(i);
            const std::uint64_t number = files.fs_id_number(i);
            const std::string_view mine = packed ? std::string_view() : files.fs_id_key(i, mine_buffer);
            const std::uint64_t hash = packed ? mix(number + 1) : hash_text(mine);
            if (ids.insert(hash, i, [&](std::uint32_t other) {
                    if (files.fs_id_packed(other) != packed)
                        return false;
                    return packed ? files.fs_id_number(other) == number
                                  : files.fs_id_key(other, theirs_buffer) == mine;
                }) != no_index)
                flags[i] = passed_over;
        }
    }
    // The digests: the copy met first stays; a group whose files give different sizes is a conflict.
    std::vector<std::uint32_t> kept_of(count, no_index);
    {
        // A group's sizes are compared with its kept copy's, or, when that copy has none, with the first
        // member's that has one (rare: those are looked up here).
        std::unordered_map<std::uint32_t, std::uint32_t> sized_member;
        PositionSet digests(count);
        for (std::size_t k = count; k-- > 0;) {
            const std::uint32_t i = at(k);
            if (flags[i] != 0)
                continue;
            const std::string_view mine = files.md5_key(i);
            const bool packed = files.md5_packed(i);
            const std::uint32_t found = digests.insert(hash_md5(files, i), i, [&](std::uint32_t other) {
                return files.md5_packed(other) == packed && files.md5_key(other) == mine;
            });
            const std::uint32_t kept = found != no_index ? found : i;
            kept_of[i] = kept;
            const std::int64_t size = files.file_size(i);
            if (size < 0 || kept == i)
                continue;
            std::uint32_t reference = kept;
            if (files.file_size(kept) < 0) {
                auto [slot, added] = sized_member.try_emplace(kept, i);
                if (added)
                    continue;
                reference = slot->second;
            }
            if (files.file_size(reference) != size)
                flags[kept] |= conflicting;
        }
    }

    // The copy that stays in each group, when a policy chooses another than the first met.
    std::unordered_map<std::uint32_t, std::uint32_t> chosen;
    if (policy != nullptr && !policy->empty()) {
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> members;
        std::vector<std::uint32_t> firsts;
        for (std::size_t k = count; k-- > 0;) {
            const std::uint32_t i = at(k);
            if (kept_of[i] == no_index)
                continue;
            auto [slot, added] = members.try_emplace(kept_of[i]);
            if (added)
                firsts.push_back(kept_of[i]);
            slot->second.push_back(i);
        }
        for (std::uint32_t first : firsts) {
            const auto& group = members[first];
            if (group.size() > 1)
                chosen[first] = static_cast<std::uint32_t>(choose_kept(files, group, *policy));
        }
    }

    // Second walk, in the same order: the deletions of groups without a conflict.
    std::vector<PlannedDeletion> plan;
    std::unordered_map<std::uint32_t, std::size_t> conflict_slot;
    for (std::size_t k = count; k-- > 0;) {
        const std::uint32_t i = at(k);
        const std::uint32_t first = kept_of[i];
        if (first == no_index)
            continue;
        if ((flags[first] & conflicting) != 0) {
            if (conflicts != nullptr) {
                auto [slot, added] = conflict_slot.try_emplace(first, conflicts->size());
                if (added)
                    conflicts->emplace_back();
                (*conflicts)[slot->second].push_back(i);
            }
            continue;
        }
        auto choice = chosen.find(first);
        const std::uint32_t kept = choice != chosen.end() ? choice->second : first;
        if (kept != i &&
            (policy == nullptr || policy->protect.empty() || !is_protected(*policy, files.path(i))))
            plan.push_back({i, kept});
    }
    return plan;
}

// ---- the finder stage of a run ---------------------------------------------------------------------------

void SlimmingRun::find_duplicates() {
    std::vector<std::vector<std::size_t>> conflicts;
    // The files in the order a one-worker walk records them, so that the copy that stays does not depend on
    // which worker happened to finish first.
    std::vector<PlannedDeletion> plan;
    {
        const std::vector<std::uint32_t> order = walk_order(state_.file_list, options_.root);
        plan = plan_deletions(state_.file_list, &conflicts, &order, &options_.keep);
    }
    for (const auto& group : conflicts) {
        ScanState::DigestConflict conflict;
        conflict.md5 = state_.file_list.md5(group.front());
        for (std::size_t i : group)
            conflict.paths.push_back(state_.file_list.path(i));
        view_.append_log(">>>md5 " + conflict.md5 +
                         " is given for files of different sizes; none is deleted\r\n");
        state_.digest_conflicts.push_back(std::move(conflict));
    }
    state_.duplicate_list.reserve(plan.size());
    state_.duplicate_details.reserve(plan.size());
    for (const auto& planned : plan) {
        state_.duplicate_list.push_entry(planned.entry);
        state_.duplicate_details.push_back({planned.entry, planned.kept, DeleteOutcome::pending, {}});
    }
    state_.duplicate_count.store(state_.duplicate_list.size());
    state_.finder_running.store(false);
}

} // namespace vestrel

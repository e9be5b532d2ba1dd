/*
 * Holds the duplicate groups under review in flat arrays. Each groups_ record points into
 * members_, which lists that group's file positions with the survivor first, and flags_ marks per
 * member whether it goes or is protected. build lays this out once, sorted by possible saving.
 * recompute settles a group's kept copy and flags from the user's choice or the policy, and
 * recount folds every group into the summary. The listed groups and their flat rows come from a
 * filter that begin_filter starts and filter_step carries on in bounded slices, swapping in the
 * new list only when it finishes.
 */
#include "engine/review_model.h"

#include "engine/listing_entry.h"
#include "text/ascii_text.h"

#include <algorithm>
#include <utility>

namespace vestrel {

namespace {

// Sizes of 0 or -1 count as nothing, so an unknown size adds no bytes to a saving.
std::uint64_t size_or_nothing(std::int64_t size) {
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

PlanEntry plan_entry(const FileList& files, std::size_t i) {
    // Reads the four plan fields of file i straight from the file list.
    return {files.path(i), files.fs_id(i), files.file_size(i), files.server_mtime(i)};
}

} // namespace

ReviewModel ReviewModel::from_files(const FileList& files, const std::string& root) {
    std::vector<std::vector<std::size_t>> conflicts;
    std::vector<PlannedDeletion> walk_plan;
    {
        const std::vector<std::uint32_t> order = walk_order(files, root);
        walk_plan = plan_deletions(files, &conflicts, &order, nullptr);
    }
    return ReviewModel(files, walk_plan, conflicts.size());
}

// build is a template, so the finder's duplicate_details are laid out here just like the walk plan
// of from_files.
ReviewModel ReviewModel::from_state(const ScanState& state) {
    ReviewModel model(state.file_list);
    model.build(state.duplicate_details, state.digest_conflicts.size());
    return model;
}

ReviewModel::ReviewModel(const FileList& files, const std::vector<PlannedDeletion>& walk_plan,
                         std::size_t sizes_differ)
    : files_(&files) {
    build(walk_plan, sizes_differ);
}

template <class Deletions>
void ReviewModel::build(const Deletions& walk_plan, std::size_t sizes_differ) {
    const FileList& files = *files_;
    sizes_differ_ = sizes_differ;
    // The finder lists a group's deletions after its survivor is met, in walk order: the survivor first,
    // then the others as the finder met them, which is the order choose_kept expects.
    // A group's number by its survivor's place in the file list: four bytes a file for the time of the build,
    // less than a map's node per group.
    std::vector<std::uint32_t> group_of(walk_plan.empty() ? 0 : files.size(), no_copy);
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> survivors;
    for (const auto& planned : walk_plan) {
        std::uint32_t& group = group_of[static_cast<std::size_t>(planned.kept)];
        if (group == no_copy) {
            group = static_cast<std::uint32_t>(counts.size());
            // A group's count starts at 1 for the survivor, and each deletion adds one: a survivor
            // with two deletions gives 3.
            counts.push_back(1);
            survivors.push_back(static_cast<std::uint32_t>(planned.kept));
        }
        ++counts[group];
    }
    // Largest possible saving first; the finder's order breaks ties, so the list is the same every time.
    std::vector<std::uint32_t> order(counts.size());
    for (std::uint32_t g = 0; g < order.size(); ++g)
        order[g] = g;
    auto possible = [&](std::uint32_t g) {
        // A group's size times its copies beyond one. A 1000-byte file with 3 copies gives 2000,
        // so a 5000-byte pair ranks ahead of it.
        return size_or_nothing(files.file_size(survivors[g])) * (counts[g] - 1);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return possible(a) > possible(b); });
    // Each group's place in members_, in the list's order.
    std::vector<std::uint32_t> first_of(counts.size());
    groups_.resize(counts.size());
    std::uint32_t at = 0;
    // groups_ is filled in sorted order, while first_of maps each group's original number to its
    // offset in members_.
    for (std::uint32_t position = 0; position < order.size(); ++position) {
        const std::uint32_t g = order[position];
        first_of[g] = at;
        // Each group starts with member 0 kept, nothing deleting, no choice, and ticked.
        groups_[position] = {at, counts[g], 0, 0, no_copy, 1, {}};
        at += counts[g];
    }
    members_.resize(at);
    flags_.assign(at, 0);
    // A write cursor per group. Survivors go first, then deletions in walk order, which keeps
    // member 0 the survivor, as recompute expects with no policy.
    std::vector<std::uint32_t> next(first_of);
    for (std::uint32_t g = 0; g < survivors.size(); ++g)
        members_[next[g]++] = survivors[g];
    for (const auto& planned : walk_plan)
        members_[next[group_of[static_cast<std::size_t>(planned.kept)]]++] =
            static_cast<std::uint32_t>(planned.entry);
    // Flags are set only now, because recompute reads the members of each group.
    for (std::size_t g = 0; g < groups_.size(); ++g)
        recompute(g);
    recount();
    // Every group listed: an empty text, and no list yet to narrow.
    pending_ = PendingFilter{};
    filtering_ = true;
    // With an empty text every group is shown, and a step covering groups_.size() always finishes
    // in this single call.
    filter_step(groups_.size());
}

void ReviewModel::recompute(std::size_t group) {
    Group& g = groups_[group];
    const std::size_t first = g.first;
    // The user's choice comes first. With no policy the survivor (member 0) stays. Otherwise
    // choose_kept picks a file position from a copy of the slice, and its index within the slice
    // becomes kept.
    if (g.chosen != no_copy) {
        g.kept = g.chosen;
    } else if (policy_.empty()) {
        g.kept = 0;
    } else {
        const std::vector<std::size_t> members(members_.begin() + static_cast<std::ptrdiff_t>(first),
                                               members_.begin() +
                                                   static_cast<std::ptrdiff_t>(first + g.count));
        const std::size_t kept = choose_kept(*files_, members, policy_);
        g.kept =
            static_cast<std::uint32_t>(std::find(members.begin(), members.end(), kept) - members.begin());
    }
    g.deleting = 0;
    for (std::uint32_t c = 0; c < g.count; ++c) {
        // A protected copy stays whatever else is chosen, as in the finder.
        const bool is_protected = !policy_.protect.empty() && is_protected_path(members_[first + c]);
        std::uint8_t flags = is_protected ? protected_copy : 0;
        // For example, with 3 copies, kept 0 and member 2 protected, only member 1 goes and
        // deleting is 1. A protected kept copy is still flagged protected.
        if (c != g.kept && !is_protected) {
            flags |= goes;
            ++g.deleting;
        }
        flags_[first + c] = flags;
    }
}

bool ReviewModel::is_protected_path(std::uint32_t file) const {
    return is_protected(policy_, files_->path(file));
}

void ReviewModel::recount() {
    // The summary is rebuilt from nothing, and each group lands in exactly one bucket as
    // left_whole decides.
    ReviewSummary s;
    s.left_sizes_differ = sizes_differ_;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        switch (left_whole(g)) {
        case LeftWhole::unticked:
            ++s.left_unticked;
            break;
        case LeftWhole::protected_:
            ++s.left_protected;
            break;
        case LeftWhole::no:
            ++s.groups;
            s.files += groups_[g].deleting;
            s.bytes += saving(g);
            break;
        }
    }
    summary_ = s;
}

// A path made of its directory's spelling, "/" and its name holds the text when the directory does, when
// the name does, or across the join; a keystroke then looks at each directory once instead of building a
// path for each of hundreds of thousands of copies.
bool ReviewModel::path_holds_filter(std::uint32_t file, std::string_view text,
                                    std::vector<std::uint8_t>& directory_holds) const {
    // A file whose path is not rebuilt from directory and name is searched whole.
    if (!files_->path_rebuilds(file))
        return ascii::find_ignoring_case(files_->path(file), text) != std::string::npos;
    const std::uint32_t directory = files_->directory(file);
    const std::string& spelling = files_->directories().spelling(directory);
    // Cached per directory: 0 not yet looked at, 1 no, 2 yes.
    std::uint8_t& holds = directory_holds[directory];
    if (holds == 0)
        holds = ascii::find_ignoring_case(spelling, text) != std::string::npos ? 2 : 1;
    if (holds == 2)
        return true;
    const std::string_view name = files_->name(file);
    if (ascii::find_ignoring_case(name, text) != std::string::npos)
        return true;
    // Across the join: a match that spans it puts one of the text's "/" on the join, with the text before
    // it ending the directory's spelling and the text after it beginning the name.
    std::string_view directory_text = spelling;
    // A trailing "/" in the spelling is dropped, so the text's own "/" stands for the join. For
    // example, directory "/photos", name "a.jpg" and text "tos/a.j" match at the slash, with "tos"
    // ending the directory and "a.j" beginning the name.
    if (!directory_text.empty() && directory_text.back() == '/')
        directory_text.remove_suffix(1);
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
         slash = text.find('/', slash + 1)) {
        const std::string_view before = text.substr(0, slash), after = text.substr(slash + 1);
        if (before.size() <= directory_text.size() && after.size() <= name.size() &&
            ascii::equal_ignoring_case(directory_text.substr(directory_text.size() - before.size()),
                                       before) &&
            ascii::equal_ignoring_case(name.substr(0, after.size()), after))
            return true;
    }
    return false;
}

void ReviewModel::begin_filter(std::string text) {
    // A text that holds the one shown can only narrow the list: only the groups listed now are looked at.
    PendingFilter pending;
    // A new text that contains the current one, with case ignored, can only narrow the list:
    // "phot" after "pho" searches only the listed groups. An empty current filter is contained in
    // any text, and its listed groups are all of them.
    pending.narrowing = ascii::find_ignoring_case(text, filter_) != std::string::npos;
    if (pending.narrowing)
        pending.candidates = visible_;
    if (!text.empty())
        pending.directory_holds.assign(files_->directories().size(), 0);
    pending.text = std::move(text);
    pending_ = std::move(pending);
    filtering_ = true;
}

bool ReviewModel::filter_step(std::size_t groups) {
    if (!filtering_)
        return true;
    PendingFilter& p = pending_;
    const std::size_t count = p.narrowing ? p.candidates.size() : groups_.size();
    // Written this way so that a large `groups` cannot overflow: with count 10, next 8 and groups
    // 5, end is 10.
    const std::size_t end = count - p.next > groups ? p.next + groups : count;
    for (; p.next < end; ++p.next) {
        const std::uint32_t g = p.narrowing ? p.candidates[p.next] : static_cast<std::uint32_t>(p.next);
        bool shown = p.text.empty();
        for (std::uint32_t c = 0; !shown && c < groups_[g].count; ++c)
            shown = path_holds_filter(members_[groups_[g].first + c], p.text, p.directory_holds);
        if (!shown)
            continue;
        p.visible.push_back(g);
        p.row_start.push_back(p.rows);
        // A group takes its own row plus one per copy, so 3 copies take 4 rows.
        p.rows += 1 + groups_[g].count;
    }
    if (p.next < count)
        return false;
    // The closing total serves both row_count and the search in row().
    p.row_start.push_back(p.rows);
    p.visible.shrink_to_fit();
    p.row_start.shrink_to_fit();
    // The new list replaces the shown one only here, so a view keeps drawing the old list until
    // the filter ends.
    visible_.swap(p.visible);
    row_start_.swap(p.row_start);
    filter_ = std::move(p.text);
    pending_ = PendingFilter{};
    filtering_ = false;
    return true;
}

void ReviewModel::set_policy(KeepPolicy policy) {
    // Folders are normalised once here, so the stored policy and policy_rules hold them in that
    // form. Users' choices survive, because recompute puts chosen first.
    for (auto& folder : policy.prefer)
        folder = normalise_path(folder);
    for (auto& folder : policy.protect)
        folder = normalise_path(folder);
    policy_ = std::move(policy);
    for (std::size_t g = 0; g < groups_.size(); ++g)
        recompute(g);
    recount();
}

std::string ReviewModel::md5(std::size_t group) const {
    // Every copy of a group shares the digest; it is read from member 0, the survivor.
    return files_->md5(members_[groups_[group].first]);
}

std::int64_t ReviewModel::file_size(std::size_t group) const {
    return files_->file_size(members_[groups_[group].first]);
}

std::uint64_t ReviewModel::saving(std::size_t group) const {
    // Only copies that go count: a 1000-byte file with 2 copies going saves 2000.
    return size_or_nothing(file_size(group)) * groups_[group].deleting;
}

LeftWhole ReviewModel::left_whole(std::size_t group) const {
    // Unticked is checked first, so an unticked group with only protected copies counts as
    // unticked.
    if (groups_[group].ticked == 0)
        return LeftWhole::unticked;
    return groups_[group].deleting == 0 ? LeftWhole::protected_ : LeftWhole::no;
}

bool ReviewModel::choose_copy(std::size_t group, std::size_t copy) {
    // `copy` is an index within the group, not a position in the file list.
    if (group >= groups_.size() || copy >= groups_[group].count)
        return false;
    groups_[group].chosen = static_cast<std::uint32_t>(copy);
    recompute(group);
    recount();
    return true;
}

void ReviewModel::clear_choice(std::size_t group) {
    if (group >= groups_.size())
        return;
    groups_[group].chosen = no_copy;
    recompute(group);
    recount();
}

void ReviewModel::set_ticked(std::size_t group, bool ticked) {
    if (group >= groups_.size())
        return;
    // Ticking changes neither the kept copy nor the flags, so only the summary needs redoing.
    groups_[group].ticked = ticked ? 1 : 0;
    recount();
}

void ReviewModel::set_filter(std::string text) {
    begin_filter(std::move(text));
    // Each step may cover every group, so the loop ends after one pass.
    while (!filter_step(groups_.size()))
        ;
}

ReviewModel::Row ReviewModel::row(std::size_t index) const {
    // The last listed group starting at or before the row.
    const auto after = std::upper_bound(row_start_.begin(), row_start_.end() - 1, index);
    const std::size_t listed = static_cast<std::size_t>(after - row_start_.begin()) - 1;
    const std::size_t offset = index - row_start_[listed];
    return {visible_[listed], offset == 0 ? none : offset - 1};
}

Plan ReviewModel::plan(const std::string& origin, const std::vector<std::string>& rules) const {
    Plan plan;
    plan.origin = origin;
    plan.created = utc_now_text();
    plan.rules = rules;
    // Groups follow groups_'s saving order and ignore the filter; only groups whose left_whole is
    // no are written.
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (left_whole(g) != LeftWhole::no)
            continue;
        const Group& group = groups_[g];
        PlanGroup out;
        const std::size_t kept = members_[group.first + group.kept];
        out.md5 = files_->md5(kept);
        out.size = files_->file_size(kept);
        out.keep = plan_entry(*files_, kept);
        for (std::uint32_t c = 0; c < group.count; ++c)
            if (copy_goes(g, c))
                out.remove.push_back(plan_entry(*files_, members_[group.first + c]));
        plan.groups.push_back(std::move(out));
    }
    return plan;
}

std::vector<std::string> ReviewModel::policy_rules() const {
    std::vector<std::string> rules;
    // Rules, then preferred folders, then protected folders, each in the policy's own order.
    for (KeepRule rule : policy_.rules)
        rules.push_back(std::string("keep ") + keep_rule_name(rule));
    for (const auto& folder : policy_.prefer)
        rules.push_back("prefer " + folder);
    for (const auto& folder : policy_.protect)
        rules.push_back("protect " + folder);
    return rules;
}

std::size_t ReviewModel::bytes() const {
    // Counts vectors by capacity, since that is the memory they hold; flags_ and filter_ are one
    // byte per element.
    return sizeof(*this) + groups_.capacity() * sizeof(Group) + members_.capacity() * sizeof(std::uint32_t) +
           flags_.capacity() + visible_.capacity() * sizeof(std::uint32_t) +
           row_start_.capacity() * sizeof(std::uint32_t) + filter_.capacity();
}

} // namespace vestrel

#pragma once
// What a run is about to delete, as the user reviews it before anything goes: the groups of copies the
// finder found, which copy of each stays and which go, and what the user changes (the keep policy, a copy
// chosen to stay in one group, a group left whole). Every change recomputes the summary at once. The copy
// that stays is chosen by the finder's own rules (engine/keep_rules.h), so a review that changes nothing
// deletes exactly what the run would have, and the plan it gives (engine/plan.h) is the one `apply` reads.
//
// Sized for an account of millions of files in a 32-bit process: a group is a fixed record, its copies are
// positions in the run's file list, and rows are addressed by index so that a view draws only what it
// shows (texts are rebuilt from the file list on demand). The model refers to the file list, which must
// outlive it and not change.

#include "engine/duplicate_finder.h"
#include "engine/keep_rules.h"
#include "engine/plan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// Why a group has nothing to delete.
enum class LeftWhole : std::uint8_t {
    no,        // copies go
    unticked,  // the user left it whole
    protected_ // every copy but the one that stays lies in a protected folder
};

struct ReviewSummary {
    std::size_t groups = 0;            // groups with a copy to delete
    std::size_t files = 0;             // copies to delete
    std::uint64_t bytes = 0;           // their sizes (a copy without a size counts nothing)
    std::size_t left_unticked = 0;     // groups left whole by the user
    std::size_t left_protected = 0;    // groups whose other copies are all protected
    std::size_t left_sizes_differ = 0; // digests given for files of different sizes: never in a group

    bool operator==(const ReviewSummary&) const = default;
};

class ReviewModel {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The groups of `files`, found as the run's finder finds them from `root` (walk order, the same file
    // listed twice passed over, digests whose sizes differ left out), under the walk's rule.
    static ReviewModel from_files(const FileList& files, const std::string& root = "/");
    // The groups of a run whose finder has finished under no policy (SlimmingOptions::keep empty): its
    // deletions, each with the walk's survivor, and its digest conflicts. The finder's work is not done
    // again.
    static ReviewModel from_state(const ScanState& state);
    // From the finder's deletions made under no policy (each copy with the walk's survivor, in the finder's
    // order) and the number of digests it left out because their sizes differ.
    ReviewModel(const FileList& files, const std::vector<PlannedDeletion>& walk_plan,
                std::size_t sizes_differ);

    // The policy every group follows unless the user chose its copy; recomputes every group.
    void set_policy(KeepPolicy policy);
    const KeepPolicy& policy() const { return policy_; }
    const FileList& files() const { return *files_; }

    // ---- groups, largest possible saving first (the order does not move as the user changes things) ----
    std::size_t group_count() const { return groups_.size(); }
    std::size_t copy_count(std::size_t group) const { return groups_[group].count; }
    // The copy's position in the file list.
    std::size_t file_of(std::size_t group, std::size_t copy) const {
        return members_[groups_[group].first + copy];
    }
    std::string md5(std::size_t group) const;
    std::int64_t file_size(std::size_t group) const; // -1 when the service gave none
    std::size_t kept_copy(std::size_t group) const { return groups_[group].kept; }
    bool copy_goes(std::size_t group, std::size_t copy) const {
        return (flags_[groups_[group].first + copy] & goes) != 0;
    }
    bool copy_protected(std::size_t group, std::size_t copy) const {
        return (flags_[groups_[group].first + copy] & protected_copy) != 0;
    }
    std::size_t deleting(std::size_t group) const { return groups_[group].deleting; }
    std::uint64_t saving(std::size_t group) const;
    bool ticked(std::size_t group) const { return groups_[group].ticked != 0; }
    // The copy the user chose to stay, or none.
    std::size_t chosen_copy(std::size_t group) const {
        return groups_[group].chosen == no_copy ? none : groups_[group].chosen;
    }
    LeftWhole left_whole(std::size_t group) const;

    // ---- what the user changes in one group ----
    // Makes `copy` the one that stays in `group`, whatever the policy says; false when there is no such copy.
    bool choose_copy(std::size_t group, std::size_t copy);
    // Gives the group back to the policy. Like set_ticked, it passes over a group that is not there (a view's
    // stale row).
    void clear_choice(std::size_t group);
    // An unticked group is left whole.
    void set_ticked(std::size_t group, bool ticked);

    const ReviewSummary& summary() const { return summary_; }

    // ---- the list a view shows ----
    // Only groups with a copy whose path holds `text` (ASCII letters in either case) are listed; an empty
    // text lists every group.
    void set_filter(std::string text);
    // The same in steps, so that a window thread can answer between them at a million files: begin_filter
    // starts it (the list stays as it is meanwhile); each filter_step looks at up to `groups` more groups
    // and says whether the filter is done, whereupon the list is the new one. A begin_filter before the end
    // drops the filter under way.
    void begin_filter(std::string text);
    bool filter_step(std::size_t groups);
    bool filtering() const { return filtering_; }
    // The text of the list shown.
    const std::string& filter() const { return filter_; }
    std::size_t visible_count() const { return visible_.size(); }
    std::size_t visible_group(std::size_t index) const { return visible_[index]; }
    // Flat rows: each listed group's own row, then a row per copy.
    struct Row {
        std::size_t group;
        std::size_t copy; // none on the group's own row
    };
    std::size_t row_count() const { return row_start_.empty() ? 0 : row_start_.back(); }
    Row row(std::size_t index) const; // index < row_count()

    // The plan as shown: one group per ticked group with copies to delete, in the list's order, its kept copy
    // and the copies that go. `rules` records what chose them (for the reader).
    Plan plan(const std::string& origin, const std::vector<std::string>& rules) const;
    // The words of the policy as a plan records them ("keep newest", "prefer /a", "protect /b").
    std::vector<std::string> policy_rules() const;

    // Bytes the model holds, for measurements.
    std::size_t bytes() const;

private:
    static constexpr std::uint32_t no_copy = 0xFFFFFFFFu;
    static constexpr std::uint8_t goes = 1, protected_copy = 2;

    struct Group {
        std::uint32_t first;    // in members_, the copies in the walk's order (its survivor first)
        std::uint32_t count;    // copies
        std::uint32_t kept;     // the copy that stays
        std::uint32_t deleting; // copies that go
        std::uint32_t chosen;   // the user's choice, or no_copy
        std::uint8_t ticked;
        std::uint8_t unused[3];
    };

    explicit ReviewModel(const FileList& files) : files_(&files) {}
    // Deletions: a list of items with `entry` and `kept` positions.
    template <class Deletions>
    void build(const Deletions& walk_plan, std::size_t sizes_differ);
    void recompute(std::size_t group);
    bool is_protected_path(std::uint32_t file) const;
    void recount();
    bool path_holds_filter(std::uint32_t file, std::string_view text,
                           std::vector<std::uint8_t>& directory_holds) const;

    const FileList* files_;
    KeepPolicy policy_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> members_;
    std::vector<std::uint8_t> flags_; // per member
    std::vector<std::uint32_t> visible_;
    std::vector<std::uint32_t> row_start_; // per listed group, then the total
    std::string filter_;
    // A filter under way.
    struct PendingFilter {
        std::string text;
        bool narrowing = false;
        std::vector<std::uint32_t> candidates; // narrowing: the groups listed when it began
        std::size_t next = 0;                  // in the candidates, or in every group
        std::vector<std::uint32_t> visible, row_start;
        std::uint32_t rows = 0;
        // Whether each directory's own path holds the text, looked at once: 0 not yet, 1 no, 2 yes.
        std::vector<std::uint8_t> directory_holds;
    };
    PendingFilter pending_;
    bool filtering_ = false;
    std::size_t sizes_differ_ = 0;
    ReviewSummary summary_;
};

} // namespace vestrel

/*
 * Takes a snapshot of an account's path-to-digest map and counts the copies of each digest.
 * Construct it before the run and call verdict after. The verdict walks the current paths and
 * passes only if each old digest kept exactly one copy, no unsnapshotted path appeared, no
 * directory went to the recycle bin, and the number of files gone equals the surplus copies.
 */
#include "sim/deduplication_check.h"

namespace vestrel {

DeduplicationCheck::DeduplicationCheck(const Simulator& simulator) : md5_of_path_(simulator.file_digests()) {
    for (const auto& [path, md5] : md5_of_path_)
        ++copies_[md5];
}

DeduplicationVerdict DeduplicationCheck::verdict(const Simulator& simulator) const {
    std::map<std::string, std::size_t> copies_left;
    std::size_t unknown = 0; // files that were not there before
    for (const auto& path : simulator.file_paths()) {
        auto it = md5_of_path_.find(path);
        if (it == md5_of_path_.end())
            ++unknown;
        else
            ++copies_left[it->second];
    }
    DeduplicationVerdict verdict;
    for (const auto& [md5, count] : copies_) {
        auto left = copies_left.find(md5);
        // A digest with three copies before passes only with one left; none or two left both count
        // against it.
        if (left == copies_left.end() || left->second != 1)
            ++verdict.digests_not_single;
    }
    std::size_t recycled_directories = 0;
    for (const auto& item : simulator.recycle_bin())
        recycled_directories += item.is_directory ? 1 : 0;
    const std::size_t left = simulator.file_count();
    // Clamped at zero, so an account that gained files reports nothing removed.
    verdict.removed = left < md5_of_path_.size() ? md5_of_path_.size() - left : 0;
    // For example, 5 files holding 3 digests gives 2 duplicates.
    verdict.duplicates = md5_of_path_.size() - copies_.size();
    verdict.passed = verdict.digests_not_single == 0 && unknown == 0 && recycled_directories == 0 &&
                     verdict.removed == verdict.duplicates;
    return verdict;
}

} // namespace vestrel

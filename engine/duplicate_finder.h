#pragma once
// The duplicate finder's core: which listed files are copies of another. Two files are copies when the
// service reports the same md5 text for both (compared exactly, letter case included); an empty md5 is no
// digest. Entries with the same path (two spellings of one path, "/a//b" and "/a/b/", are one) or the same
// fs_id are one file, whatever else they say: a directory listed twice, or a page that repeats an entry of
// the page before, never makes a file a copy of itself. A digest whose files give different sizes is a
// conflict: none of its files is planned.

#include "engine/keep_rules.h"
#include "engine/scan_state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vestrel {

struct PlannedDeletion {
    std::uint32_t entry; // position (from 0) in the file list of the copy to delete
    std::uint32_t kept;  // position of the copy of that digest that stays
};

// Walks `files` from the last entry to the first (in `order` when given: positions in `files`, the walk goes
// from its end). Of each digest the entry met first (the one recorded last) stays, unless `policy` says
// otherwise (engine/keep_rules.h); every other entry with that digest and a path not met before is planned
// for deletion, in the order of the walk, except those the policy protects. An entry whose path was met
// before is the same file again and is passed over. Positions of the files of each conflicting digest go to
// `conflicts` when given.
std::vector<PlannedDeletion> plan_deletions(const FileList& files,
                                            std::vector<std::vector<std::size_t>>* conflicts = nullptr,
                                            const std::vector<std::uint32_t>* order = nullptr,
                                            const KeepPolicy* policy = nullptr);

// The order in which a walk with one worker would have recorded `files`, whatever order many workers
// recorded them in: directories ranked as that walk's queue (the root first; each directory's
// subdirectories appended in its listing's order when it is listed, as the list's directory table holds
// them), files by their directory's rank, then by their place in its listing. Files of a directory the walk
// never reaches come last, in recorded order.
std::vector<std::uint32_t> walk_order(const FileList& files, const std::string& root = "/");

} // namespace vestrel

#pragma once
// The check of a simulated account after a deduplication run (vestrel demo): each digest the account held
// has exactly one copy left, and nothing else went: no other file, no directory.

#include "sim/simulator.h"

#include <cstddef>
#include <map>
#include <string>

namespace vestrel {

struct DeduplicationVerdict {
    bool passed = false;
    std::size_t digests_not_single = 0; // digests held before without exactly one copy left
    std::size_t removed = 0;            // files gone
    std::size_t duplicates = 0;         // files that should have gone: every copy of a digest but one
};

class DeduplicationCheck {
public:
    // Notes the account's files as they are now, before the run.
    explicit DeduplicationCheck(const Simulator& simulator);

    std::size_t files() const { return md5_of_path_.size(); }
    std::size_t digests() const { return copies_.size(); }

    // The account now, against the files noted before.
    DeduplicationVerdict verdict(const Simulator& simulator) const;

private:
    std::map<std::string, std::string> md5_of_path_;
    std::map<std::string, std::size_t> copies_; // copies of each digest
};

} // namespace vestrel

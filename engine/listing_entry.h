#pragma once
// What one entry of a list answer is. The service's word is taken only where it is unambiguous: an entry is
// a directory when `isdir` is 1, a file when `isdir` is 0 or absent and its md5 is a usable digest, and
// anything else is skipped (never listed, never deleted). Paths must name a child of the directory listed.

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel {

// One path as a comparison key: doubled "/" collapsed and a trailing "/" dropped ("/" stays "/"). The path
// the service gave is kept for its requests; this form only decides whether two spellings are one path.
std::string normalise_path(std::string_view path);

// The directory that holds `path` ("/" for a child of the root), normalised.
std::string parent_directory(const std::string& path);

// Whether `md5` is 32 hexadecimal digits and not the all-zero placeholder.
bool is_usable_digest(std::string_view md5);

// Whether `path` (any spelling) names a direct child of directory `directory` (any spelling): it begins with
// "/", holds no NUL byte and no "." or ".." step, and, normalised, is the directory's path plus one name.
bool is_child_path(std::string_view directory, std::string_view path);

enum class EntryKind { file, directory, skipped };

struct EntryFields {
    std::string_view isdir; // as text: "1", "0", "" when absent
    std::string_view md5;
    std::string_view path;
};

struct EntryVerdict {
    EntryKind kind = EntryKind::skipped;
    std::string reason; // why it was skipped
};

EntryVerdict classify_entry(std::string_view directory, const EntryFields& fields);

// A size text of a list entry as a number; -1 when absent or not a whole number.
std::int64_t entry_size(std::string_view text);

} // namespace vestrel

/*
 * Decides what one list entry is. Paths are compared as normalised keys, an entry must name a
 * direct child of the directory listed, and an md5 counts only as 32 hex digits that are not all
 * zero. Each entry comes out as a file, a directory, or skipped with a reason; entry_size reads a
 * size text as a number or -1.
 */
#include "engine/listing_entry.h"

namespace vestrel {

std::string normalise_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Drops a "/" that follows another, so "//a///b" becomes "/a/b".
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    // The size check keeps the root "/" intact, while "/a/" becomes "/a".
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string parent_directory(const std::string& path) {
    std::string norm = normalise_path(path);
    std::size_t slash = norm.rfind('/');
    // A slash at position 0 means a child of the root ("/a" gives "/"); a path without any slash
    // also gives "/".
    return slash == 0 || slash == std::string::npos ? std::string("/") : norm.substr(0, slash);
}

bool is_usable_digest(std::string_view md5) {
    if (md5.size() != 32)
        return false;
    bool all_zero = true;
    for (char c : md5) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
        all_zero = all_zero && c == '0';
    }
    return !all_zero;
}

bool is_child_path(std::string_view directory, std::string_view path) {
    // The NUL check runs on the raw text, since normalising would keep a NUL byte.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return false;
    std::string norm = normalise_path(path);
    std::string dir = normalise_path(directory);
    if (dir.empty() || dir.front() != '/')
        return false;
    // The root already ends in "/", so its prefix stays "/" rather than "//".
    std::string prefix = dir == "/" ? dir : dir + "/";
    // A path no longer than the prefix is the directory itself or lies outside it, never a child.
    if (norm.size() <= prefix.size() || norm.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string_view name = std::string_view(norm).substr(prefix.size());
    return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

EntryVerdict classify_entry(std::string_view directory, const EntryFields& fields) {
    EntryVerdict verdict;
    if (!is_child_path(directory, fields.path)) {
        verdict.reason = "not a path inside the directory listed";
        return verdict;
    }
    if (fields.isdir == "1") {
        verdict.kind = EntryKind::directory;
        return verdict;
    }
    // An empty isdir counts as absent, so the entry goes on to the md5 check as a possible file.
    if (!fields.isdir.empty() && fields.isdir != "0") {
        verdict.reason = "isdir is neither 0 nor 1";
        return verdict;
    }
    if (!is_usable_digest(fields.md5)) {
        verdict.reason = "a file without a usable md5";
        return verdict;
    }
    verdict.kind = EntryKind::file;
    return verdict;
}

std::int64_t entry_size(std::string_view text) {
    // At most 18 digits keeps value * 10 inside int64: 999999999999999999 stays below about
    // 9.22e18.
    if (text.empty() || text.size() > 18)
        return -1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace vestrel

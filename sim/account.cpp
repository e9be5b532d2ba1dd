/*
 * Loads a simulated account from JSON text, answers lookups and directory listings from it,
 * applies deletes and writes it back as JSON. Account keeps every file and directory as a Node in
 * nodes_, with its name and digest in the shared arena_ string; each directory also has a Dir
 * holding its child indices sorted by name and by time. AccountReader fills the tree in a fixed
 * order: settings, then directories, then files, then settle(), which fills in missing times and
 * ids and calls finish() to sort and check names, and only then faults. Lookups and listings
 * binary-search the sorted child lists, so they rely on finish() having run. remove() takes a node
 * out of its parent's lists, marks its whole subtree deleted and records it in the recycle bin.
 */
#include "sim/account.h"

#include "text/json_string.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace vestrel {

namespace {

// Time given to a file that sets no mtime, and to a directory that has neither a time of its own
// nor any content to take one from.
constexpr std::int64_t default_mtime = 1600000000;

// A path the account may hold: "/" followed by non-empty names separated by single "/", no "." or ".."
// names and no NUL byte.
// The path as a message shows it: control characters (a NUL would end the message) as \xNN.
std::string printable(const std::string& path) {
    // Each control byte becomes four characters from its two nibbles: 0x1B gives "\x1B", 0x7F
    // gives "\x7F".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Throws AccountError, naming `what` and the printable path, at the first rule the path breaks;
// returns nothing when the path is acceptable.
void check_path(const std::string& path, const char* what) {
    auto fail = [&](const char* why) {
        throw AccountError(std::string(what) + " \"" + printable(path) + "\": " + why);
    };
    if (path.empty() || path[0] != '/')
        fail("a path must begin with \"/\"");
    if (path.size() == 1)
        fail("the root cannot be named here");
    if (path.find('\0') != std::string::npos)
        fail("a path cannot hold a NUL character");
    // Walks each name between slashes. The loop also runs once when start equals the size, so a
    // trailing slash ("/a/") yields an empty last name and fails, just as "/a//b" does.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string_view name(path.data() + start, end - start);
        if (name.empty())
            fail("empty name in the path");
        if (name == "." || name == "..")
            fail("\".\" and \"..\" are not names");
        start = end + 1;
    }
}

// Expects a path that has already passed check_path: "/a" gives "/" (the slash is at index 0) and
// "/a/b" gives "/a".
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void append_number(std::string& out, std::uint64_t value) {
    // 24 bytes hold the longest value, 20 digits for a uint64 or a sign and 19 digits for an
    // int64, so to_chars cannot run out of room.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_number(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Quotes the text and escapes it with append_json_escaped, so a hand-built listing stays valid
// JSON whatever bytes a name holds.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

// A path's fault as the account file writes it.
nlohmann::ordered_json fault_json(const PathFault& f) {
    // delay_ms is always written; every other member is written only when it differs from
    // PathFault's default. status is written only together with body.
    nlohmann::ordered_json out;
    out["delay_ms"] = f.delay_ms;
    if (f.drop)
        out["drop"] = true;
    if (f.has_body) {
        out["body"] = f.body;
        out["status"] = f.status;
    }
    if (f.has_errno)
        out["errno"] = f.errno_value;
    if (!f.redirect.empty())
        out["redirect"] = f.redirect;
    if (f.trickle_ms > 0)
        out["trickle_ms"] = f.trickle_ms;
    if (f.lose_answer)
        out["lose_answer"] = true;
    if (f.times >= 0)
        out["times"] = f.times;
    return out;
}

} // namespace

std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::string json_text(const nlohmann::ordered_json& value) {
    // An indent of -1 gives compact text with no newlines. The last two arguments keep non-ASCII
    // UTF-8 as it is and replace invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Node 0 is the root. Its Dir is dirs_[0] and its fs_id is 1, and live_dirs_ already starts at 1
// to count it.
Account::Account() {
    nodes_.push_back(Node{});
    nodes_[0].dir = 0;
    nodes_[0].mtime = default_mtime;
    nodes_[0].fs_id = 1;
    dirs_.push_back(Dir{});
    dirs_[0].node = 0;
}

// Appends a node under `parent`, which must be a directory node. The child goes onto the end of
// the parent's by_name list unsorted, so finish() must run before child() or find() can be used.
std::uint32_t Account::add_node(std::uint32_t parent, std::string_view name, std::string_view md5,
                                bool directory) {
    // Stops before the index could reach none, which marks "no node".
    if (nodes_.size() >= none - 1)
        throw AccountError("too many entries");
    Node node;
    node.parent = parent;
    // The name and then the digest are stored back to back at arena offset `text`; name_of and
    // md5_of slice them apart again using name_len and md5_len.
    node.text = arena_.size();
    node.name_len = static_cast<std::uint32_t>(name.size());
    node.md5_len = static_cast<std::uint32_t>(md5.size());
    arena_.append(name);
    arena_.append(md5);
    std::uint32_t index = static_cast<std::uint32_t>(nodes_.size());
    if (directory) {
        node.dir = static_cast<std::uint32_t>(dirs_.size());
        dirs_.push_back(Dir{});
        dirs_.back().node = index;
        ++live_dirs_;
    } else {
        ++live_files_;
    }
    nodes_.push_back(node);
    dirs_[nodes_[parent].dir].by_name.push_back(index);
    return index;
}

std::string_view Account::name_of(std::uint32_t node) const {
    const Node& n = nodes_[node];
    return std::string_view(arena_.data() + n.text, n.name_len);
}

std::string_view Account::md5_of(std::uint32_t node) const {
    const Node& n = nodes_[node];
    return std::string_view(arena_.data() + n.text + n.name_len, n.md5_len);
}

// Climbs the parent links up to the root, collecting the nodes, then writes the names from the top
// down. For node b under a under the root this gives "/a/b".
std::string Account::path_of(std::uint32_t node) const {
    if (node == 0)
        return "/";
    std::vector<std::uint32_t> chain;
    for (std::uint32_t n = node; n != 0; n = nodes_[n].parent)
        chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += name_of(*it);
    }
    return path;
}

// Orders newer first, with equal times by name ascending: mtime 200 comes before 100, and two
// entries at 100 are ordered "a" before "b".
bool Account::time_before(std::uint32_t a, std::uint32_t b) const {
    if (nodes_[a].mtime != nodes_[b].mtime)
        return nodes_[a].mtime > nodes_[b].mtime;
    return name_of(a) < name_of(b);
}

// Runs once, after every node has been added.
void Account::finish() {
    for (Dir& dir : dirs_) {
        std::sort(dir.by_name.begin(), dir.by_name.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return name_of(a) < name_of(b); });
        // After the sort by bytes, any repeated names sit next to each other, so comparing
        // neighbours finds every duplicate. This covers a file listed twice, and a file and a
        // directory that share one path.
        for (std::size_t i = 1; i < dir.by_name.size(); ++i) {
            if (name_of(dir.by_name[i - 1]) == name_of(dir.by_name[i]))
                throw AccountError("path \"" + path_of(dir.by_name[i]) + "\" is given twice");
        }
        dir.by_time = dir.by_name;
        std::sort(dir.by_time.begin(), dir.by_time.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return time_before(a, b); });
        // The lists do not grow after this point, so the spare capacity left over from reading is
        // released; memory_bytes counts capacity.
        dir.by_name.shrink_to_fit();
        dir.by_time.shrink_to_fit();
    }
}

// Binary search over by_name. dir_node must be a directory, and finish() must have sorted its
// list.
std::uint32_t Account::child(std::uint32_t dir_node, std::string_view name) const {
    const Dir& dir = dirs_[nodes_[dir_node].dir];
    auto it = std::lower_bound(dir.by_name.begin(), dir.by_name.end(), name,
                               [&](std::uint32_t a, std::string_view n) { return name_of(a) < n; });
    if (it == dir.by_name.end() || name_of(*it) != name)
        return none;
    return *it;
}

// Returns none for a relative path, an empty name ("/a/" or "/a//b"), or a step that passes
// through a file. Removed nodes are never found, because remove() takes them out of their parent's
// by_name.
std::uint32_t Account::find(std::string_view path) const {
    if (path.empty() || path[0] != '/')
        return none;
    if (path == "/")
        return 0;
    std::uint32_t node = 0;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (name.empty() || nodes_[node].dir == none)
            return none;
        node = child(node, name);
        if (node == none)
            return none;
        start = end + 1;
    }
    return node;
}

// Builds the entry text directly in `out`. For the root dir_path is "/" and no second slash is
// added, so a child is "/x" rather than "//x".
void Account::append_entry(std::string& out, std::uint32_t node, const std::string& dir_path) const {
    const Node& n = nodes_[node];
    bool directory = n.dir != none;
    out += "{\"fs_id\":";
    append_number(out, n.fs_id);
    out += ",\"path\":";
    std::string path = dir_path;
    if (path.size() > 1)
        path += '/';
    path += name_of(node);
    append_json_string(out, path);
    out += ",\"server_filename\":";
    append_json_string(out, name_of(node));
    out += directory ? ",\"isdir\":1,\"size\":" : ",\"isdir\":0,\"size\":";
    append_number(out, n.size);
    out += ",\"server_mtime\":";
    append_number(out, n.mtime);
    out += ",\"server_ctime\":";
    // server_ctime repeats the mtime, because a Node keeps only one time.
    append_number(out, n.mtime);
    out += ",\"unlist\":0";
    if (!directory) {
        out += ",\"md5\":";
        append_json_string(out, md5_of(node));
    }
    out += '}';
}

std::size_t Account::append_listing(std::string& out, std::uint32_t dir_node, ListOrder order,
                                    bool descending, std::size_t page, std::size_t per_page) const {
    const Dir& dir = dirs_[nodes_[dir_node].dir];
    std::size_t total = dir.by_name.size();
    // Rejects a page that starts past the end without computing (page - 1) * per_page, which could
    // overflow. With total 10 and per_page 4, page 4 gives 3 > 2 and returns 0, while page 3 lists
    // entries 8 and 9.
    if (page == 0 || per_page == 0 || (page - 1) > total / per_page)
        return 0;
    std::size_t first = (page - 1) * per_page;
    if (first >= total)
        return 0;
    std::size_t last = std::min(total, first + per_page);

    std::vector<std::uint32_t> sorted;
    const std::vector<std::uint32_t>* sequence = nullptr;
    bool reverse = false;
    // Time descending uses the by_time list prepared by finish(). Name in either direction uses
    // by_name, and for descending it is read from the back: with 10 entries, position 0 takes
    // element 9.
    if (order == ListOrder::time && descending) {
        sequence = &dir.by_time;
    } else if (order == ListOrder::name) {
        sequence = &dir.by_name;
        reverse = descending;
    } else {
        // Ties are broken by name, ascending, whichever way the key runs.
        sorted = dir.by_name;
        auto key = [&](std::uint32_t a) -> std::int64_t {
            return order == ListOrder::time ? nodes_[a].mtime : static_cast<std::int64_t>(nodes_[a].size);
        };
        // stable_sort on a copy of the name order keeps equal keys in name order. For size
        // descending, two 5-byte files therefore still come "a" before "b".
        std::stable_sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
            return descending ? key(a) > key(b) : key(a) < key(b);
        });
        sequence = &sorted;
    }
    std::string dir_path = path_of(dir_node);
    for (std::size_t i = first; i < last; ++i) {
        if (i != first)
            out += ',';
        append_entry(out, (*sequence)[reverse ? total - 1 - i : i], dir_path);
    }
    return last - first;
}

// Does nothing for the root or for a node that is already deleted, which includes anything inside
// a directory removed earlier.
void Account::remove(std::uint32_t node) {
    if (node == 0 || nodes_[node].deleted)
        return;
    RecycledEntry entry;
    entry.path = path_of(node);
    entry.is_directory = nodes_[node].dir != none;
    if (!entry.is_directory)
        entry.md5 = std::string(md5_of(node));

    // Take it out of its parent's lists.
    Dir& parent = dirs_[nodes_[nodes_[node].parent].dir];
    // Children stay sorted after finish(), so the node is found by binary search on its name.
    // by_time has no such key, so it is searched linearly.
    auto by_name = std::lower_bound(parent.by_name.begin(), parent.by_name.end(), name_of(node),
                                    [&](std::uint32_t a, std::string_view n) { return name_of(a) < n; });
    if (by_name != parent.by_name.end() && *by_name == node)
        parent.by_name.erase(by_name);
    auto by_time = std::find(parent.by_time.begin(), parent.by_time.end(), node);
    if (by_time != parent.by_time.end())
        parent.by_time.erase(by_time);

    // Mark everything below it gone.
    std::vector<std::uint32_t> pending{node};
    // Walks the subtree through the Dir lists, which are left untouched below the removed node.
    // Every file adds 1 and its size to the recycled entry, and every directory lowers live_dirs_.
    while (!pending.empty()) {
        std::uint32_t n = pending.back();
        pending.pop_back();
        Node& record = nodes_[n];
        record.deleted = true;
        if (record.dir == none) {
            --live_files_;
            ++entry.files;
            entry.size += record.size;
        } else {
            --live_dirs_;
            for (std::uint32_t c : dirs_[record.dir].by_name)
                pending.push_back(c);
        }
    }
    recycle_.push_back(std::move(entry));
}

// Iterative depth-first walk from root, carrying each directory's path so that path_of is called
// only once. root itself is never added; `directories` chooses whether directory paths or file
// paths are collected.
void Account::collect(std::uint32_t root, std::vector<std::string>& out, bool directories) const {
    std::vector<std::pair<std::uint32_t, std::string>> pending{{root, path_of(root)}};
    while (!pending.empty()) {
        auto [node, path] = std::move(pending.back());
        pending.pop_back();
        for (std::uint32_t c : dirs_[nodes_[node].dir].by_name) {
            std::string child_path = path.size() > 1 ? path + "/" : path;
            child_path += name_of(c);
            if (nodes_[c].dir != none) {
                if (directories)
                    out.push_back(child_path);
                pending.emplace_back(c, std::move(child_path));
            } else if (!directories) {
                out.push_back(std::move(child_path));
            }
        }
    }
}

std::vector<std::string> Account::file_paths() const {
    std::vector<std::string> out;
    // live_files_ equals the number of files still reachable, so the reservation is exact.
    out.reserve(live_files_);
    collect(0, out, false);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Account::directory_paths() const {
    std::vector<std::string> out;
    collect(0, out, true);
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> Account::file_digests() const {
    std::map<std::string, std::string> digests;
    // Each path is resolved again with find() to read its digest; the paths come from the live
    // tree, so each lookup succeeds.
    for (std::string& path : file_paths()) {
        std::string md5(md5_of(find(path)));
        digests.emplace(std::move(path), std::move(md5));
    }
    return digests;
}

// A node-based unordered_map keeps element addresses stable, so the returned pointer can be held
// while applies() counts uses.
PathFault* Account::fault_of(std::uint32_t node) {
    if (faults_.empty())
        return nullptr;
    auto it = faults_.find(node);
    return it == faults_.end() ? nullptr : &it->second;
}

std::size_t Account::memory_bytes() const {
    // Counts the node and directory arrays, the arena and the child lists, all by capacity;
    // faults_ and recycle_ are not included.
    std::size_t bytes = nodes_.capacity() * sizeof(Node) + dirs_.capacity() * sizeof(Dir) + arena_.capacity();
    for (const Dir& dir : dirs_)
        bytes += (dir.by_name.capacity() + dir.by_time.capacity()) * sizeof(std::uint32_t);
    return bytes;
}

namespace {

using nlohmann::json;

std::string text_of(const json& value, const std::string& what) {
    if (!value.is_string())
        throw AccountError(what + " must be a text");
    return value.get<std::string>();
}

std::uint64_t unsigned_of(const json& value, const std::string& what) {
    // Accepts an unsigned value or a signed one of at least 0. Floating-point numbers are rejected
    // even when they are whole.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        throw AccountError(what + " must be a whole number of 0 or more");
    return value.get<std::uint64_t>();
}

std::int64_t integer_of(const json& value, const std::string& what) {
    if (!value.is_number_integer())
        throw AccountError(what + " must be a whole number");
    // A positive value nlohmann stores as unsigned is range-checked before the conversion, so for
    // example 2^63 is rejected instead of wrapping to a negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw AccountError(what + " is too large");
    return value.get<std::int64_t>();
}

// A whole number within [low, high]; `range` says which in the message.
std::int64_t integer_within(const json& value, const std::string& what, std::int64_t low, std::int64_t high,
                            const char* range) {
    std::int64_t number = integer_of(value, what);
    if (number < low || number > high)
        throw AccountError(what + " must be " + range);
    return number;
}

bool boolean_of(const json& value, const std::string& what) {
    if (!value.is_boolean())
        throw AccountError(what + " must be true or false");
    return value.get<bool>();
}

// A file without a digest has content of its own, so a digest of its own.
std::string digest_of_its_own(const std::string& path) {
    static const char hex[] = "0123456789abcdef";
    std::string md5;
    std::uint64_t h = std::hash<std::string>{}(path);
    for (int i = 0; i < 32; ++i) {
        // The state is remixed at i = 0 and i = 16, and each half takes its 16 nibbles from the
        // low bits upward.
        if (i % 16 == 0)
            h = mix64(h + static_cast<std::uint64_t>(i));
        md5 += hex[(h >> ((i % 16) * 4)) & 15];
    }
    return md5;
}

// Fills a PathFault from one entry of "faults"; every member is range-checked and any unknown key
// throws.
PathFault read_fault(const json& spec, const std::string& path) {
    if (!spec.is_object())
        throw AccountError("fault for \"" + path + "\" must be an object");
    PathFault fault;
    for (const auto& [key, value] : spec.items()) {
        std::string what = "fault \"" + key + "\" of " + path;
        if (key == "errno") {
            fault.has_errno = true;
            fault.errno_value = static_cast<int>(integer_of(value, what));
        } else if (key == "body") {
            fault.has_body = true;
            fault.body = text_of(value, what);
        } else if (key == "status") {
            // status is read even without a body, but fault_json writes it back only when there is
            // one.
            fault.status =
                static_cast<int>(integer_within(value, what, 100, 599, "an HTTP status (100 to 599)"));
        } else if (key == "delay_ms") {
            fault.delay_ms = static_cast<int>(integer_within(value, what, 0, 600000, "0 to 600000"));
        } else if (key == "drop") {
            fault.drop = boolean_of(value, what);
        } else if (key == "redirect") {
            fault.redirect = text_of(value, what);
            if (fault.redirect.empty())
                throw AccountError(what + " must be a URL");
        } else if (key == "trickle_ms") {
            fault.trickle_ms = static_cast<int>(integer_within(value, what, 1, 60000, "1 to 60000"));
        } else if (key == "lose_answer") {
            fault.lose_answer = boolean_of(value, what);
        } else if (key == "times") {
            fault.times = static_cast<int>(
                integer_within(value, what, 0, std::numeric_limits<int>::max(), "0 or more"));
        } else {
            throw AccountError("unknown " + what);
        }
    }
    return fault;
}

} // namespace

// Reads an account text into an account, one part of the text after the other.
class AccountReader {
public:
    explicit AccountReader(Account& account) : account_(account) {}

    // Every key is checked before any is read, so an unknown member throws before anything is
    // stored. "dirs", "files" and "faults" are only accepted here; the other readers handle them.
    void read_settings(const json& doc) {
        for (const auto& [key, value] : doc.items()) {
            if (key != "user" && key != "password" && key != "files" && key != "dirs" && key != "faults" &&
                key != "delete_interval_ms" && key != "max_batch")
                throw AccountError("unknown member \"" + key + "\" in the account");
        }
        if (doc.contains("user"))
            account_.user = text_of(doc["user"], "\"user\"");
        if (doc.contains("delete_interval_ms"))
            account_.delete_interval_ms = static_cast<int>(integer_within(
                doc["delete_interval_ms"], "\"delete_interval_ms\"", 0, 3600000, "0 to 3600000"));
        if (doc.contains("max_batch"))
            account_.max_batch =
                static_cast<int>(integer_within(doc["max_batch"], "\"max_batch\"", 1, 100000, "1 to 100000"));
        if (doc.contains("password"))
            account_.password = text_of(doc["password"], "\"password\"");
    }

    // Each item is either a path string or an object with "path" and an optional "mtime"; other
    // members of that object are not checked. Listing the same directory twice reuses its node.
    void read_dirs(const json& dirs) {
        if (!dirs.is_array())
            throw AccountError("\"dirs\" must be an array");
        for (const json& item : dirs) {
            std::string path;
            const json* mtime = nullptr;
            if (item.is_object()) {
                if (!item.contains("path"))
                    throw AccountError("a directory object needs a \"path\"");
                path = text_of(item["path"], "a directory's \"path\"");
                if (item.contains("mtime"))
                    mtime = &item["mtime"];
            } else {
                path = text_of(item, "each of \"dirs\"");
            }
            check_path(path, "directory");
            std::uint32_t node = directory(path);
            if (mtime) {
                // Marking the time explicit keeps settle() from raising it to the time of the
                // newest content.
                account_.nodes_[node].mtime = integer_of(*mtime, "mtime of " + path);
                explicit_mtime_[node] = true;
            }
        }
    }

    void read_files(const json& files) {
        if (!files.is_array())
            throw AccountError("\"files\" must be an array");
        for (const json& item : files) {
            if (!item.is_object() || !item.contains("path"))
                throw AccountError("each file must be an object with a \"path\"");
            std::string path = text_of(item["path"], "a file's \"path\"");
            // Lists the allowed members; any other one throws.
            check_path(path, "file");
            for (const auto& [key, value] : item.items()) {
                (void)value;
                if (key != "path" && key != "md5" && key != "size" && key != "mtime" && key != "fs_id")
                    throw AccountError("unknown member \"" + key + "\" of file " + path);
            }
            std::string md5 =
                item.contains("md5") ? text_of(item["md5"], "md5 of " + path) : digest_of_its_own(path);
            // Creates any missing parent directories. A parent that is already a file gets a new
            // directory of the same name, and finish() then reports the path as given twice.
            std::uint32_t parent = directory(parent_of(path));
            std::uint32_t node =
                account_.add_node(parent, std::string_view(path).substr(path.rfind('/') + 1), md5, false);
            // explicit_mtime_ grows in step with nodes_, so its index is the node index; files
            // always count as explicit.
            explicit_mtime_.push_back(true);
            Account::Node& record = account_.nodes_[node];
            record.size = item.contains("size") ? unsigned_of(item["size"], "size of " + path) : 0;
            record.mtime =
                item.contains("mtime") ? integer_of(item["mtime"], "mtime of " + path) : default_mtime;
            if (item.contains("fs_id"))
                record.fs_id = unsigned_of(item["fs_id"], "fs_id of " + path);
        }
    }

    // Directories without a time of their own take their newest content's; entries without an id get one.
    void settle() {
        auto& nodes = account_.nodes_;
        // Children are always added after their parents, so every child has a higher index than
        // its parent. Going from the last index down therefore finishes each node's time before
        // its parent takes the maximum, which carries the newest time up through every untimed
        // ancestor.
        for (std::size_t i = nodes.size(); i-- > 1;) {
            Account::Node& record = nodes[i];
            // Only an untimed node still at 0 gets default_mtime, such as an empty directory with
            // no time of its own; a directory given mtime 0 keeps it.
            if (!explicit_mtime_[i] && record.mtime == 0)
                record.mtime = default_mtime;
            Account::Node& parent = nodes[record.parent];
            if (!explicit_mtime_[record.parent])
                parent.mtime = std::max(parent.mtime, record.mtime);
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].fs_id == 0)
                nodes[i].fs_id = 100000000000ull + i * 7 + 1;
        }
        account_.finish();
    }

    // After settle(): the faults name paths of the finished tree.
    void read_faults(const json& faults) {
        if (!faults.is_object())
            throw AccountError("\"faults\" must be an object of paths");
        for (const auto& [path, spec] : faults.items()) {
            // find() needs the sorted child lists, which is why read_faults runs after settle().
            std::uint32_t node = account_.find(path);
            if (node == Account::none)
                throw AccountError("fault for \"" + path + "\": no such file or directory in the account");
            account_.faults_.emplace(node, read_fault(spec, path));
        }
    }

private:
    // The node of a directory, made with its parents when the text has not named it yet.
    std::uint32_t directory(const std::string& path) {
        // Recurses toward the root until it reaches a path already known, with "/" seeded in
        // dir_nodes_, and so creates missing ancestors top-down. "/a/b" with nothing known makes
        // "/a" first, then "b".
        auto it = dir_nodes_.find(path);
        if (it != dir_nodes_.end())
            return it->second;
        std::uint32_t parent = directory(parent_of(path));
        std::uint32_t node =
            account_.add_node(parent, std::string_view(path).substr(path.rfind('/') + 1), {}, true);
        explicit_mtime_.push_back(false);
        dir_nodes_.emplace(path, node);
        return node;
    }

    Account& account_;
    // Paths of directories made so far, named or implied, mapped to their nodes; files are never
    // entered here.
    std::unordered_map<std::string, std::uint32_t> dir_nodes_{{"/", 0}};
    // One flag per node index, starting with the root's, which is true so that the root keeps
    // default_mtime.
    std::vector<bool> explicit_mtime_{true};
};

Account Account::from_json(std::string_view text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        // A syntax error, and also a number too large for a double (out_of_range 406).
        throw AccountError(std::string("the account is not valid JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw AccountError("the account must be a JSON object");
    Account account;
    AccountReader reader(account);
    // The order matters: listed directories are made before files create any implied ones,
    // settle() sorts the tree, and faults are read last because they look paths up.
    reader.read_settings(doc);
    if (doc.contains("dirs"))
        reader.read_dirs(doc["dirs"]);
    if (doc.contains("files"))
        reader.read_files(doc["files"]);
    reader.settle();
    if (doc.contains("faults"))
        reader.read_faults(doc["faults"]);
    return account;
}

// One entry a line, so that an account file reads and compares well: the entries are written one by one.
std::string Account::to_json() const {
    nlohmann::ordered_json head;
    head["user"] = user;
    head["password"] = password;
    if (delete_interval_ms >= 0)
        head["delete_interval_ms"] = delete_interval_ms;
    if (max_batch >= 0)
        head["max_batch"] = max_batch;
    // The compact head object ends in "}". Removing that brace lets the two lists be appended
    // inside the same object.
    std::string out = json_text(head);
    out.pop_back(); // the closing brace: the lists follow
    out += ",\"dirs\":[";
    bool first = true;
    std::vector<std::pair<std::uint32_t, std::string>> pending{{0, "/"}};
    std::string files;
    bool first_file = true;
    // Depth first, children by name: the same account always gives the same text.
    while (!pending.empty()) {
        auto [node, path] = std::move(pending.back());
        pending.pop_back();
        const Dir& dir = dirs_[nodes_[node].dir];
        for (auto it = dir.by_name.rbegin(); it != dir.by_name.rend(); ++it) {
            std::uint32_t c = *it;
            std::string child_path = path.size() > 1 ? path + "/" : path;
            child_path += name_of(c);
            if (nodes_[c].dir != none)
                pending.emplace_back(c, child_path);
        }
        for (std::uint32_t c : dir.by_name) {
            std::string child_path = path.size() > 1 ? path + "/" : path;
            child_path += name_of(c);
            const Node& n = nodes_[c];
            nlohmann::ordered_json entry;
            entry["path"] = std::move(child_path);
            if (n.dir == none) {
                entry["md5"] = std::string(md5_of(c));
                entry["size"] = n.size;
            }
            entry["mtime"] = n.mtime;
            if (n.dir == none)
                entry["fs_id"] = n.fs_id;
            // `first` and `first_file` track separately whether a comma is needed, because the two
            // lists are built side by side.
            std::string& target = n.dir != none ? out : files;
            bool& is_first = n.dir != none ? first : first_file;
            if (!is_first)
                target += ',';
            is_first = false;
            target += '\n';
            target += json_text(entry);
        }
    }
    out += "],\"files\":[";
    out += files;
    out += "]";
    if (!faults_.empty()) {
        // Faults are stored by node in an unordered map, so they are sorted by path here to give a
        // stable output order.
        std::vector<std::pair<std::string, const PathFault*>> sorted;
        for (const auto& [node, fault] : faults_)
            sorted.emplace_back(path_of(node), &fault);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        nlohmann::ordered_json faults = nlohmann::ordered_json::object();
        for (const auto& [path, fault] : sorted)
            faults.emplace(path, fault_json(*fault));
        out += ",\"faults\":";
        out += json_text(faults);
    }
    out += "}\n";
    return out;
}

} // namespace vestrel

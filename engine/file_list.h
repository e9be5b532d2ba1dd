#pragma once
// The listed files, stored compactly: an account of millions of files has to fit a 32-bit process.
//
// A file is a fixed record of 64 bytes plus its name in a text arena: the md5 as 16 bytes with a mask of
// the hex digits written in upper case (so the service's text comes back exactly), the listed directory as
// an index into a table of directories, the size, the time and a numeric fs_id as numbers. The path is
// rebuilt from the directory's spelling and the name; a path that does not rebuild exactly (another
// spelling than the listing's, an odd md5 or fs_id) keeps its texts whole in the arena, so every text reads
// back byte for byte as the service wrote it.
//
// Appends are not synchronised: the run appends under its scan lock and reads elements only once the
// listing is over. Records and texts never move once appended.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vestrel {

// One listed file, as texts and numbers: what the list answer said. `fs_id` is empty when the service gave
// none: entries with the same one are one file. `size` and `server_mtime` are -1 when the service gave
// none. `directory` (normalised) is the directory whose listing named the file and `position` its place in
// that listing (from 0, over all its pages): with them the finder orders the files as a one-worker walk
// would have recorded them.
struct FileEntry {
    std::string md5;
    std::string path;
    std::string server_filename;
    std::string fs_id = {};
    std::int64_t size = -1;
    std::int64_t server_mtime = -1;
    std::string directory = {};
    std::size_t position = 0;
};

// Texts appended one after another into blocks of 1 MiB; a text never moves. A text is referred to by its
// offset in the whole arena, four bytes (a text longer than a block takes blocks of its own).
class TextArena {
public:
    using Ref = std::uint32_t;
    static constexpr unsigned block_bits = 20;
    // The texts one after another, as one text.
    Ref add(std::string_view first, std::string_view second = {}, std::string_view third = {});
    std::string_view view(Ref ref, std::size_t length) const {
        return {blocks_[ref >> block_bits] + (ref & ((Ref{1} << block_bits) - 1)), length};
    }
    void clear();
    std::size_t bytes() const { return reserved_; }

private:
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> blocks_; // by block number; a long text's later blocks are null
    std::size_t used_ = 0;      // in the last block
    std::size_t reserved_ = 0;
};

// The directories files are listed from, by normalised path, each with the spelling it was first given,
// and the subdirectories each one's listing named (in order, repeats included).
class DirectoryTable {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    // The index of the directory with normalised path `key`, added with `spelling` when new.
    std::uint32_t intern(std::string_view key, std::string_view spelling);
    std::uint32_t find(std::string_view key) const;
    std::size_t size() const { return keys_.size(); }
    const std::string& key(std::uint32_t index) const { return *keys_[index]; }
    const std::string& spelling(std::uint32_t index) const {
        if (!spellings_.empty()) {
            auto found = spellings_.find(index);
            if (found != spellings_.end())
                return found->second;
        }
        return *keys_[index];
    }
    std::vector<std::uint32_t>& children(std::uint32_t index) { return children_[index]; }
    const std::vector<std::uint32_t>& children(std::uint32_t index) const { return children_[index]; }
    void clear();

private:
    std::vector<std::unique_ptr<std::string>> keys_;           // owned here so the map's views stay valid
    std::unordered_map<std::uint32_t, std::string> spellings_; // only those that differ from the key
    std::vector<std::vector<std::uint32_t>> children_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
};

// Walks a list by position, giving each element by value (the lists rebuild their elements).
template <class List, class Value>
class PositionIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    PositionIterator(const List* list, std::size_t at) : list_(list), at_(at) {}
    Value operator*() const { return (*list_)[at_]; }
    PositionIterator& operator++() {
        ++at_;
        return *this;
    }
    bool operator==(const PositionIterator& other) const { return at_ == other.at_; }
    bool operator!=(const PositionIterator& other) const { return at_ != other.at_; }

private:
    const List* list_;
    std::size_t at_;
};

class FileList {
public:
    FileList() = default;
    FileList(std::initializer_list<FileEntry> entries) {
        for (const auto& entry : entries)
            push_back(entry);
    }
    FileList(FileList&&) noexcept = default;
    FileList& operator=(FileList&&) noexcept = default;

    // Appends a file that the listing of directory `directory` (an index of directories()) named.
    void append(std::string_view md5, std::string_view path, std::string_view fs_id, std::int64_t size,
                std::int64_t server_mtime, std::uint32_t directory, std::uint32_t position);
    // Appends a whole record; its directory is interned by `entry.directory` (or the path's parent when
    // that is empty). `server_filename` is not kept: nothing reads it.
    void push_back(const FileEntry& entry);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The record rebuilt as texts (`server_filename` is the path's last name).
    FileEntry operator[](std::size_t index) const;

    std::string md5(std::size_t index) const;
    std::string path(std::size_t index) const;
    std::string fs_id(std::size_t index) const;
    std::int64_t file_size(std::size_t index) const { return record(index).size; }
    std::int64_t server_mtime(std::size_t index) const { return record(index).mtime; }
    std::uint32_t directory(std::size_t index) const { return record(index).directory; }
    std::uint32_t position(std::size_t index) const { return record(index).position; }
    bool has_md5(std::size_t index) const { return record(index).md5_kind != text_none; }
    // The md5 as a comparison key, valid while the list lives: two md5 texts are equal when their keys and
    // their md5_packed are.
    std::string_view md5_key(std::size_t index) const;
    bool md5_packed(std::size_t index) const { return record(index).md5_kind == text_packed; }
    // The last name of the path, as written (a path kept whole gives its text after the last "/").
    std::string_view name(std::size_t index) const;
    // Whether the path is the directory's spelling, "/" and the name (not kept whole).
    bool path_rebuilds(std::size_t index) const { return record(index).whole_path == 0; }
    // Whether the file has an fs_id, and a key for it: equal keys, equal texts.
    bool has_fs_id(std::size_t index) const { return record(index).id_kind != text_none; }
    // An fs_id written as a plain number is kept as that number: two such ids are equal when the numbers are.
    bool fs_id_packed(std::size_t index) const { return record(index).id_kind == text_packed; }
    std::uint64_t fs_id_number(std::size_t index) const { return record(index).id; }
    std::string_view fs_id_key(std::size_t index, char (&buffer)[20]) const;

    DirectoryTable& directories() { return directories_; }
    const DirectoryTable& directories() const { return directories_; }

    // Bytes held (records, texts, directories), for measurements.
    std::size_t bytes() const;
    void clear();

    using const_iterator = PositionIterator<FileList, FileEntry>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

private:
    // How a text of the record is held.
    static constexpr std::uint8_t text_none = 0;   // absent (empty)
    static constexpr std::uint8_t text_packed = 1; // md5: the 16 bytes and the mask; fs_id: the number
    static constexpr std::uint8_t text_arena = 2;  // whole, in the arena

    // Packed to 4 bytes: 64 bytes a file instead of 72.
#pragma pack(push, 4)
    struct Record {
        std::uint8_t
            digest[16];      // a packed md5 (with `upper` the key of md5_key); else the length of its text
        std::uint32_t upper; // bit k: the hex digit k was written in upper case
        std::uint32_t directory;
        std::uint32_t position;
        TextArena::Ref text;  // the name, or the whole path; then the md5 and fs_id texts when in the arena
        std::uint32_t length; // of the name or path text
        std::uint8_t md5_kind;
        std::uint8_t id_kind;
        std::uint8_t whole_path; // 1: `text` holds the whole path
        std::uint8_t unused;
        std::int64_t size;
        std::int64_t mtime;
        std::uint64_t id; // the fs_id number, or the length of its text in the arena
    };
#pragma pack(pop)

    static constexpr std::size_t chunk_bits = 14;
    static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;

    const Record& record(std::size_t index) const {
        return chunks_[index >> chunk_bits][index & (chunk_size - 1)];
    }
    std::string_view text_of(const Record& r) const {
        return arena_.view(r.text, r.length);
    }
    std::string_view md5_text(const Record& r) const;
    std::string_view id_text(const Record& r) const;

    std::vector<std::unique_ptr<Record[]>> chunks_;
    std::size_t count_ = 0;
    TextArena arena_;
    DirectoryTable directories_;
};

// The paths to delete, in order. A path of a listed file is held as that file's place in the file list (eight
// bytes instead of a copy of the text); a path given as text (a plan's, a test's) is kept as that text.
class DuplicateList {
public:
    explicit DuplicateList(const FileList& files) : files_(&files) {}
    DuplicateList(const DuplicateList&) = delete;
    DuplicateList& operator=(const DuplicateList&) = delete;
    DuplicateList& operator=(std::initializer_list<std::string> paths) {
        clear();
        for (const auto& path : paths)
            push_back(path);
        return *this;
    }

    void push_entry(std::size_t file) { items_.push_back(file); }
    void push_back(std::string path) {
        items_.push_back(text_bit | texts_.size());
        texts_.push_back(std::move(path));
    }
    std::string operator[](std::size_t index) const {
        const std::uint64_t item = items_[index];
        return (item & text_bit) != 0 ? texts_[static_cast<std::size_t>(item & ~text_bit)]
                                      : files_->path(static_cast<std::size_t>(item));
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(std::size_t count) { items_.reserve(count); }
    void clear() {
        std::vector<std::uint64_t>().swap(items_);
        std::vector<std::string>().swap(texts_);
    }
    // The entries in the order of `order` (positions in this list, each once).
    void reorder(const std::vector<std::size_t>& order) {
        std::vector<std::uint64_t> items;
        items.reserve(order.size());
        for (std::size_t i : order)
            items.push_back(items_[i]);
        items_.swap(items);
    }

    using const_iterator = PositionIterator<DuplicateList, std::string>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, items_.size()}; }

private:
    static constexpr std::uint64_t text_bit = std::uint64_t{1} << 63;
    const FileList* files_;
    std::vector<std::uint64_t> items_;
    std::vector<std::string> texts_;
};

} // namespace vestrel

/*
 * Stores a file listing compactly. Each file becomes a 64-byte Record kept in fixed-size chunks,
 * and its variable texts go back to back into a TextArena, addressed by one ref. A 32-digit hex
 * md5 is packed into 16 bytes plus an upper-case mask, and a plain decimal fs_id into a number;
 * other texts are kept as written. A path is stored as its last name alone when its interned
 * directory's spelling rebuilds it, and whole otherwise. The accessors undo each of these steps,
 * so every text reads back exactly as it was given.
 */
#include "engine/file_list.h"

#include "engine/listing_entry.h"
#include "engine/slimming_internal.h"
#include "text/ascii_text.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace vestrel {

namespace {

// 32 hex digits into 16 bytes and the mask of upper-case letters; false for anything else.
bool pack_md5(std::string_view text, std::uint8_t (&digest)[16], std::uint32_t& upper) {
    if (text.size() != 32)
        return false;
    upper = 0;
    // Bit k of `upper` marks an upper-case letter at place k. For example, "3F…" gives digest[0] =
    // 0x3F and sets bit 1, so md5() can restore the exact case.
    for (std::size_t k = 0; k < 32; ++k) {
        int v = ascii::hex_digit_value(text[k]);
        if (v < 0)
            return false;
        if (text[k] >= 'A' && text[k] <= 'F')
            upper |= std::uint32_t{1} << k;
        if (k % 2 == 0)
            digest[k / 2] = static_cast<std::uint8_t>(v << 4);
        else
            digest[k / 2] = static_cast<std::uint8_t>(digest[k / 2] | v);
    }
    return true;
}

// A decimal number written as the number itself writes it (no sign, no leading zero), 18 digits at most.
bool pack_id(std::string_view text, std::uint64_t& number) {
    // Eighteen digits stay below 10^18, so the number cannot overflow 64 bits. Refusing leading
    // zeros means std::to_chars writes back the same text.
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text.front() == '0'))
        return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

std::string_view last_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path a listing of `spelling` gives for a child called `name`.
bool joins_to(std::string_view spelling, std::string_view name, std::string_view path) {
    // A '/' goes between spelling and name unless the spelling already ends in one. So "/a" with
    // "b" matches "/a/b", and "/" with "b" matches "/b"; path() joins the same way.
    const bool slash = spelling.empty() || spelling.back() != '/';
    if (path.size() != spelling.size() + (slash ? 1 : 0) + name.size())
        return false;
    if (path.substr(0, spelling.size()) != spelling)
        return false;
    if (slash && path[spelling.size()] != '/')
        return false;
    return path.substr(path.size() - name.size()) == name;
}

} // namespace

// ---- texts ------------------------------------------------------------------------------------------------

TextArena::Ref TextArena::add(std::string_view first, std::string_view second, std::string_view third) {
    const std::size_t length = first.size() + second.size() + third.size();
    const std::size_t block_size = std::size_t{1} << block_bits;
    Ref ref = 0;
    char* at = nullptr;
    // A ref is the block number shifted by block_bits, ORed with the offset, so a text must lie
    // inside one block's numbering.
    if (blocks_.empty() || block_size - used_ < length) {
        // A text longer than a block takes as many block numbers as it covers, and fills them.
        const std::size_t size = length > block_size ? length : block_size;
        // A text of two and a half blocks takes three numbers. The extra slots hold nullptr, so
        // later refs keep counting blocks correctly.
        const std::size_t numbers = (size + block_size - 1) / block_size;
        // The block numbers must fit in the bits above block_bits for a ref to stay within 32
        // bits.
        if (blocks_.size() + numbers > (std::size_t{1} << (32 - block_bits)))
            throw std::length_error("more than 4 GiB of file names");
        owned_.push_back(std::make_unique<char[]>(size));
        ref = static_cast<Ref>(blocks_.size() << block_bits);
        at = owned_.back().get();
        blocks_.push_back(at);
        blocks_.resize(blocks_.size() + numbers - 1, nullptr);
        // An oversized text marks its block full, so the next text starts a fresh block.
        used_ = numbers > 1 ? block_size : length;
        reserved_ += size;
    } else {
        ref = static_cast<Ref>(((blocks_.size() - 1) << block_bits) | used_);
        at = blocks_.back() + used_;
        used_ += length;
    }
    // The three parts are laid end to end. md5_text and id_text find theirs by skipping the
    // earlier lengths. Empty parts are skipped, so memcpy never gets an empty view's data pointer.
    for (std::string_view part : {first, second, third}) {
        if (!part.empty())
            std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    return ref;
}

void TextArena::clear() {
    // Swapping with empty containers gives the memory back, which clear() alone would not.
    std::vector<std::unique_ptr<char[]>>().swap(owned_);
    std::vector<char*>().swap(blocks_);
    used_ = 0;
    reserved_ = 0;
}

// ---- directories ------------------------------------------------------------------------------------------

std::uint32_t DirectoryTable::intern(std::string_view key, std::string_view spelling) {
    // Only the first spelling of a key is recorded. A later, different spelling of the same key
    // returns the existing index unchanged.
    auto found = index_.find(key);
    if (found != index_.end())
        return found->second;
    const auto index = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(std::make_unique<std::string>(key));
    if (spelling != key)
        spellings_.emplace(index, spelling);
    children_.emplace_back();
    // The map's string_view keys point into strings owned through unique_ptr, so they stay valid
    // when keys_ reallocates.
    index_.emplace(*keys_.back(), index);
    return index;
}

std::uint32_t DirectoryTable::find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? none : found->second;
}

void DirectoryTable::clear() {
    std::unordered_map<std::string_view, std::uint32_t>().swap(index_);
    std::vector<std::unique_ptr<std::string>>().swap(keys_);
    std::unordered_map<std::uint32_t, std::string>().swap(spellings_);
    std::vector<std::vector<std::uint32_t>>().swap(children_);
}

// ---- files ------------------------------------------------------------------------------------------------

void FileList::append(std::string_view md5, std::string_view path, std::string_view fs_id, std::int64_t size,
                      std::int64_t server_mtime, std::uint32_t directory, std::uint32_t position) {
    Record r{};
    r.directory = directory;
    r.position = position;
    r.size = size;
    r.mtime = server_mtime;

    std::string_view md5_in_arena, id_in_arena;
    // An md5 that is not 32 hex digits goes to the arena whole. Its length is kept in the first
    // four bytes of `digest`, which go unused in that case.
    if (md5.empty()) {
        r.md5_kind = text_none;
    } else if (pack_md5(md5, r.digest, r.upper)) {
        r.md5_kind = text_packed;
    } else {
        r.md5_kind = text_arena;
        const auto length = static_cast<std::uint32_t>(md5.size());
        std::memcpy(r.digest, &length, sizeof length);
        md5_in_arena = md5;
    }
    if (fs_id.empty()) {
        r.id_kind = text_none;
    } else if (pack_id(fs_id, r.id)) {
        r.id_kind = text_packed;
    } else {
        r.id_kind = text_arena;
        // For an fs_id in the arena, `id` holds its length rather than a value.
        r.id = fs_id.size();
        id_in_arena = fs_id;
    }
    const std::string_view name = last_name(path);
    // The name alone is stored only when the directory index is valid and its spelling rebuilds
    // this exact path. Otherwise the whole path is kept.
    const bool rebuilds =
        directory < directories_.size() && joins_to(directories_.spelling(directory), name, path);
    const std::string_view text = rebuilds ? name : path;
    r.whole_path = rebuilds ? 0 : 1;
    r.length = static_cast<std::uint32_t>(text.size());
    r.text = arena_.add(text, md5_in_arena, id_in_arena);

    // A chunk is allocated only when count_ reaches a chunk boundary with no chunk there yet, as
    // after clear().
    if ((count_ & (chunk_size - 1)) == 0 && (count_ >> chunk_bits) == chunks_.size())
        chunks_.push_back(std::make_unique<Record[]>(chunk_size));
    chunks_[count_ >> chunk_bits][count_ & (chunk_size - 1)] = r;
    ++count_;
}

void FileList::push_back(const FileEntry& entry) {
    // With no directory given, the path's parent is both key and spelling. A given directory is
    // normalised for the key, but its written form stays the spelling.
    const std::string key =
        entry.directory.empty() ? parent_directory(entry.path) : normalise_path(entry.directory);
    const std::uint32_t directory = directories_.intern(key, entry.directory.empty() ? key : entry.directory);
    append(entry.md5, entry.path, entry.fs_id, entry.size, entry.server_mtime, directory,
           static_cast<std::uint32_t>(entry.position));
}

std::string_view FileList::md5_text(const Record& r) const {
    std::uint32_t length = 0;
    std::memcpy(&length, r.digest, sizeof length);
    return arena_.view(r.text, r.length + length).substr(r.length);
}

std::string_view FileList::id_text(const Record& r) const {
    // The md5 occupies arena space only when it was not packed, so only then is it skipped.
    const std::size_t md5_length = r.md5_kind == text_arena ? md5_text(r).size() : 0;
    return arena_.view(r.text, r.length + md5_length + r.id).substr(r.length + md5_length);
}

std::string FileList::md5(std::size_t index) const {
    const Record& r = record(index);
    if (r.md5_kind == text_arena)
        return std::string(md5_text(r));
    if (r.md5_kind == text_none)
        return {};
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    std::string out(32, '0');
    for (std::size_t k = 0; k < 32; ++k) {
        // Each byte yields two digits, high nibble first. The mask picks the case, so a packed
        // "3F…" reads back as "3F…", not "3f…".
        const int v = k % 2 == 0 ? r.digest[k / 2] >> 4 : r.digest[k / 2] & 15;
        out[k] = ((r.upper >> k) & 1u) != 0 ? upper[v] : lower[v];
    }
    return out;
}

std::string_view FileList::md5_key(std::size_t index) const {
    const Record& r = record(index);
    if (r.md5_kind == text_arena)
        return md5_text(r);
    if (r.md5_kind == text_none)
        return {};
    // The digest and the mask lie side by side in the record.
    static_assert(offsetof(Record, upper) == offsetof(Record, digest) + 16);
    // The key is the 20 raw bytes of digest and mask. Equal keys therefore mean the same digest in
    // the same letter case, and hash_md5 reads exactly these bytes.
    return {reinterpret_cast<const char*>(r.digest), 20};
}

std::string FileList::path(std::size_t index) const {
    const Record& r = record(index);
    const std::string_view text = text_of(r);
    if (r.whole_path != 0)
        return std::string(text);
    const std::string& spelling = directories_.spelling(r.directory);
    std::string out;
    out.reserve(spelling.size() + 1 + text.size());
    out += spelling;
    // This is the same joining rule as joins_to, so a rebuilt path equals the text that was
    // appended.
    if (spelling.empty() || spelling.back() != '/')
        out += '/';
    out += text;
    return out;
}

std::string_view FileList::name(std::size_t index) const {
    const Record& r = record(index);
    return r.whole_path != 0 ? last_name(text_of(r)) : text_of(r);
}

std::string_view FileList::fs_id_key(std::size_t index, char (&buffer)[20]) const {
    const Record& r = record(index);
    if (r.id_kind == text_arena)
        return id_text(r);
    if (r.id_kind == text_none)
        return {};
    // At most 18 digits fit in the 20-byte buffer, and the canonical form matches the original
    // text.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, r.id);
    return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

std::string FileList::fs_id(std::size_t index) const {
    char buffer[20];
    return std::string(fs_id_key(index, buffer));
}

FileEntry FileList::operator[](std::size_t index) const {
    const Record& r = record(index);
    FileEntry entry;
    entry.md5 = md5(index);
    entry.path = path(index);
    entry.server_filename = std::string(name(index));
    entry.fs_id = fs_id(index);
    entry.size = r.size;
    entry.server_mtime = r.mtime;
    // The normalised key is returned, not the spelling the entry was given with.
    entry.directory = r.directory < directories_.size() ? directories_.key(r.directory) : std::string();
    entry.position = r.position;
    return entry;
}

std::size_t FileList::bytes() const {
    static_assert(sizeof(Record) == 64, "a file's record is 64 bytes on every platform");
    // Whole chunks are counted, including the unused tail of the last one.
    return chunks_.size() * chunk_size * sizeof(Record) + arena_.bytes();
}

void FileList::clear() {
    std::vector<std::unique_ptr<Record[]>>().swap(chunks_);
    count_ = 0;
    arena_.clear();
    directories_.clear();
}

} // namespace vestrel

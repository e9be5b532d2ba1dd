// The compact file list gives back every text exactly as it was appended, however odd.
#include "engine/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrel {
namespace {

// Appends one entry per case through the directory interner, then reads each index back and
// compares every field, the presence flags and whether the path was stored as directory plus name.
TEST(FileList, EveryTextReadsBackByteForByte) {
    struct Case {
        const char* name;
        std::string directory; // as the listing spelled it
        FileEntry entry;
        // Expected value of path_rebuilds for this entry. It is false where the path is not the
        // directory followed by one slash and a name, as with "/a//w" under "/a" or
        // "/elsewhere/u".
        bool rebuilds; // stored as the directory and a name
    };
    const std::vector<Case> cases = {
        {"lower-case md5, numeric id",
         "/a",
         {"0123456789abcdef0123456789abcdef", "/a/x.jpg", "", "300000000001", 5, 1700000000, "", 0},
         true},
        {"upper and mixed case md5",
         "/a",
         {"0123456789ABCDEF0123456789abcDEF", "/a/y", "", "7", 0, -1, "", 3},
         true},
        {"md5 that is no digest", "/a", {"not-a-digest", "/a/z", "", "", -1, -1, "", 1}, true},
        {"empty md5", "/a", {"", "/a/e", "", "", -1, -1, "", 2}, true},
        {"id with a leading zero",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/a/0", "", "0077", 1, 2, "", 4},
         true},
        {"id too long for a number",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/a/1", "", "12345678901234567890123", 1, 2, "", 5},
         true},
        {"id that is text",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/a/2", "", "id-9", 1, 2, "", 6},
         true},
        {"id zero", "/a", {"d41d8cd98f00b204e9800998ecf8427e", "/a/3", "", "0", 1, 2, "", 7}, true},
        {"child of the root", "/", {"d41d8cd98f00b204e9800998ecf8427e", "/r", "", "1", 1, 2, "", 0}, true},
        {"another spelling of the directory",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/a//w", "", "1", 1, 2, "", 8},
         false},
        {"spelling with a trailing slash",
         "/b/",
         {"d41d8cd98f00b204e9800998ecf8427e", "/b/v", "", "1", 1, 2, "", 0},
         true},
        {"a path outside the directory",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/elsewhere/u", "", "1", 1, 2, "", 9},
         false},
        {"non-ASCII and control bytes",
         "/文件",
         {"d41d8cd98f00b204e9800998ecf8427e", "/文件/照片 \x01\xff.jpg", "", "2", -1, -1, "", 0},
         true},
        {"large numbers",
         "/a",
         {"d41d8cd98f00b204e9800998ecf8427e", "/a/big", "", "999999999999999999", INT64_MAX, INT64_MIN, "",
          4000000000u},
         true},
    };
    FileList files;
    for (const auto& c : cases) {
        // Only the "/b/" case passes a different first argument, "/b", with the listing's own
        // spelling as the second. So "/b/v" is expected to rebuild from the directory "/b".
        std::uint32_t directory =
            files.directories().intern(c.directory == "/b/" ? "/b" : c.directory, c.directory);
        // Position is narrowed to 32 bits. The largest case, 4000000000, still fits below 2^32 and
        // must read back unchanged.
        files.append(c.entry.md5, c.entry.path, c.entry.fs_id, c.entry.size, c.entry.server_mtime, directory,
                     static_cast<std::uint32_t>(c.entry.position));
    }
    ASSERT_EQ(files.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const FileEntry back = files[i];
        EXPECT_EQ(back.md5, c.entry.md5) << c.name;
        EXPECT_EQ(back.path, c.entry.path) << c.name;
        EXPECT_EQ(back.fs_id, c.entry.fs_id) << c.name;
        EXPECT_EQ(back.size, c.entry.size) << c.name;
        EXPECT_EQ(back.server_mtime, c.entry.server_mtime) << c.name;
        EXPECT_EQ(back.position, c.entry.position) << c.name;
        // A present md5 is one with at least one byte, so an empty md5 and a malformed one like
        // "not-a-digest" are told apart. The same holds for fs_id.
        EXPECT_EQ(files.has_md5(i), !c.entry.md5.empty()) << c.name;
        EXPECT_EQ(files.has_fs_id(i), !c.entry.fs_id.empty()) << c.name;
        EXPECT_EQ(files.path_rebuilds(i), c.rebuilds) << c.name;
    }
    // md5 keys tell texts apart exactly, letter case included.
    EXPECT_NE(files.md5_key(0), files.md5_key(1));
    // Cases 4 and 5 share the same md5 text, so their keys must match even though their ids and
    // paths differ.
    EXPECT_EQ(files.md5_key(4), files.md5_key(5));
}

// Appends 40000 entries into one directory, two of them with very long names, then samples indices
// and clears.
TEST(FileList, ManyFilesSpanChunksAndArenaBlocks) {
    FileList files;
    const std::uint32_t directory = files.directories().intern("/d", "/d");
    // The stored path is "/d/" plus this name, so it is three bytes longer than the name itself.
    const std::string long_name(3u << 20, 'n');  // larger than an arena block
    const std::string block_name(1u << 20, 'b'); // exactly a block
    for (std::uint32_t i = 0; i < 40000; ++i) {
        std::string name = i == 20000 ? long_name : i == 30000 ? block_name : "file-" + std::to_string(i);
        files.append("0123456789abcdef0123456789abcdef", "/d/" + name, std::to_string(i), i, i, directory, i);
    }
    // The samples take the first and last index, both sides of 16384, and the neighbours of the
    // two long entries at 20000 and 30000. This checks that reads stay correct across those
    // points.
    for (std::uint32_t i : {0u, 16383u, 16384u, 19999u, 20000u, 20001u, 29999u, 30000u, 30001u, 39999u}) {
        std::string name = i == 20000 ? long_name : i == 30000 ? block_name : "file-" + std::to_string(i);
        EXPECT_EQ(files.path(i), "/d/" + name) << i;
        EXPECT_EQ(files.fs_id(i), std::to_string(i)) << i;
        EXPECT_EQ(files.position(i), i);
    }
    // Clearing also empties the directory table, so directory ids interned before clear are not
    // kept afterwards.
    files.clear();
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(files.directories().size(), 0u);
}

} // namespace
} // namespace vestrel

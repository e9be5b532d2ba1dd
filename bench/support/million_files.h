#pragma once
// The made-up account of the benchmarks at a million files.

#include "engine/file_list.h"
#include "support/synthetic_digest.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace vestrel::bench {

// A million files in 10,000 directories three levels down, a quarter of them copies, the directories
// linked as their listings named them so that the finder's walk order does its real work. With
// `shared_prefix`, every digest begins with the same 16 digits, as a service answering made-up digests may
// send them: the finder must not slow down for it.
//
// With `small_groups`, each copy repeats a file of its own neighbourhood instead: groups of two to a few
// copies spread over the whole account, as years of uploads copied here and there make them (the finder's
// default account piles its copies on a few thousand digests).
inline FileList million_entries(bool shared_prefix = false, std::uint64_t count = 1000000,
                                bool small_groups = false) {
    FileList files;
    auto& directories = files.directories();
    auto link = [&](const std::string& parent, const std::string& child) {
        std::uint32_t p = directories.intern(parent, parent);
        std::uint32_t c = directories.find(child);
        if (c == DirectoryTable::none) {
            c = directories.intern(child, child);
            directories.children(p).push_back(c);
        }
        return c;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t digest = i % 4 == 3 ? (i * 7919) % (i - i % 4 + 1) : i;
        if (small_groups && i % 4 == 3) {
            digest = i - 1 - (i * 7919) % std::min<std::uint64_t>(i, 50000);
            if (digest % 4 == 3)
                --digest; // an original, never another copy
        }
        std::string name = "photo_" + std::to_string(i) + ".jpg";
        const std::string year = "/albums/year" + std::to_string(i % 10000 / 100);
        const std::string event = year + "/event" + std::to_string(i % 100);
        link("/", "/albums");
        link("/albums", year);
        const std::uint32_t directory = link(year, event);
        std::string md5 = bench::hex_digest(digest);
        if (shared_prefix)
            md5.replace(0, 16, "0123456789abcdef");
        files.append(md5, event + "/" + name, std::to_string(300000000000ull + i), 10, -1, directory,
                     static_cast<std::uint32_t>(i / 10000));
    }
    return files;
}

} // namespace vestrel::bench

#pragma once
// A list answer read in one pass, keeping only what the listing uses: its errno, the number of elements of
// its list, and six fields of each entry, as texts the way JsonObject::get_text gives them. No value of the
// answer is built: at a hundred entries a page and tens of thousands of pages, building one cost more than
// the request itself.
//
// The one pass decides the common answers. Anything it does not (a root that is not an object, a list given
// twice, a wanted field that is an object, an array or a fraction, deep nesting) is read again through
// JsonObject, so the result is always what reading the answer member by member would give.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

struct ListItem {
    std::string md5, path, isdir, fs_id, size, server_mtime;
};

struct ListAnswer {
    bool readable = false;       // JsonObject::parse accepts it
    std::string errno_text;      // get_text("errno")
    std::size_t count = 0;       // get_count("list")
    std::vector<ListItem> items; // list[0], list[1], ... up to the first without an "unlist" text
    // The answer's errno as answer_errno reads it, for classifying the answer.
    bool has_errno = false;
    long long errno_number = 0;
    bool is_object = false; // a whole JSON object (an answer of the API, whatever it says)
};

ListAnswer read_list_answer(std::string_view response);
// The reading member by member that read_list_answer falls back on; the two agree on every text.
ListAnswer read_list_answer_fully(std::string_view response);

bool operator==(const ListItem& a, const ListItem& b);
bool operator==(const ListAnswer& a, const ListAnswer& b);

} // namespace vestrel

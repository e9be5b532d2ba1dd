#include "engine/list_answer.h"

#include "engine/service.h"
#include "script/json_object.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace vestrel {

namespace {

// The one pass. Returns false from an event to stop: either the text is not JSON (then `malformed`) or the
// answer needs the full reading (then `fallback`).
class ListReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    ListAnswer& out;
    bool fallback = false;
    bool top_is_object = false;
    bool root_null = false;

    explicit ListReader(ListAnswer& answer) : out(answer) {}

    bool null() override { return scalar(Text::null, {}); }
    bool boolean(bool v) override { return scalar(Text::plain, v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return integer(v); }
    // A fraction's text follows rules of its own: the full reading writes it.
    bool number_float(number_float_t, const string_t&) override {
        return wanted() ? give_up() : scalar(Text::other, {});
    }
    bool string(string_t& v) override { return scalar(Text::string, v); }
    bool binary(binary_t&) override { return give_up(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            top_key_ = k == "errno" ? TopKey::errno_ : k == "list" ? TopKey::list : TopKey::other;
        } else if (depth_ == 3 && in_list_) {
            field_ = k == "unlist"         ? &unlist_
                     : k == "md5"          ? &item_.md5
                     : k == "path"         ? &item_.path
                     : k == "isdir"        ? &item_.isdir
                     : k == "fs_id"        ? &item_.fs_id
                     : k == "size"         ? &item_.size
                     : k == "server_mtime" ? &item_.server_mtime
                                           : nullptr;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Text { null, plain, string, other };
    enum class TopKey { none, errno_, list, other };

    // Limits well inside the full reading's, so that an answer near them is left to it.
    static constexpr std::size_t deepest = 64;
    static constexpr std::size_t most_values = std::size_t{1} << 20;

    std::size_t depth_ = 0;
    std::size_t values_ = 0;
    TopKey top_key_ = TopKey::none;
    bool list_seen_ = false;
    bool in_list_ = false; // inside the top-level list array
    bool ended_ = false;   // an element without an unlist text was met: later ones are not read
    bool in_item_ = false; // inside an object element of the list
    std::string* field_ = nullptr;
    std::string unlist_;
    ListItem item_;

    bool give_up() {
        fallback = true;
        return false;
    }

    // Whether the value now read is one the listing keeps as a text.
    bool wanted() const {
        return (depth_ == 1 && top_key_ == TopKey::errno_) || (depth_ == 3 && in_item_ && field_ != nullptr);
    }

    template <class Integer>
    bool integer(Integer v) {
        if (!wanted())
            return scalar(Text::other, {});
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        if (depth_ == 1) {
            out.has_errno = true;
            out.errno_number = static_cast<long long>(v);
        }
        return scalar(Text::plain, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }

    bool scalar(Text kind, std::string_view text) {
        if (++values_ > most_values)
            return give_up();
        if (depth_ == 0) {
            // A root that is not an object: the full reading decides (a null root is not readable at all).
            return give_up();
        }
        if (depth_ == 1) {
            if (top_key_ == TopKey::errno_) {
                // A repeated member takes the last value.
                out.errno_text = kind == Text::null ? std::string() : std::string(text);
                if (kind == Text::string) {
                    out.has_errno = errno_of_text(text, out.errno_number);
                } else if (kind != Text::plain || text == "true" || text == "false") {
                    out.has_errno = false;
                }
            } else if (top_key_ == TopKey::list) {
                // A list that is no array has no elements to read.
                if (list_seen_)
                    return give_up();
                list_seen_ = true;
            }
            return true;
        }
        if (depth_ == 2 && in_list_) {
            // An element that is not an object has no unlist: the entries end before it.
            ++out.count;
            ended_ = true;
            return true;
        }
        if (depth_ == 3 && in_item_ && field_ != nullptr)
            *field_ = kind == Text::null ? std::string() : std::string(text);
        return true;
    }

    bool open(bool object) {
        if (++values_ > most_values || depth_ + 1 > deepest)
            return give_up();
        if (depth_ == 0) {
            if (!object)
                return give_up();
            top_is_object = true;
        } else if (depth_ == 1) {
            if (top_key_ == TopKey::errno_)
                return give_up(); // an errno that is an object or an array
            if (top_key_ == TopKey::list) {
                if (list_seen_ || object)
                    return give_up(); // a list given twice, or an object for a list
                list_seen_ = true;
                in_list_ = true;
            }
        } else if (depth_ == 2 && in_list_) {
            ++out.count;
            if (!object) {
                ended_ = true;
            } else if (!ended_) {
                in_item_ = true;
                field_ = nullptr;
                unlist_.clear();
                item_ = ListItem();
            }
        } else if (depth_ == 3 && in_item_ && field_ != nullptr) {
            return give_up(); // a wanted field that is an object or an array
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1 && in_list_) {
            in_list_ = false;
        } else if (depth_ == 2 && in_item_) {
            in_item_ = false;
            if (unlist_.empty())
                ended_ = true;
            else
                out.items.push_back(std::move(item_));
        }
        return true;
    }
};

} // namespace

// The full reading, member by member, for the answers the one pass leaves.
ListAnswer read_list_answer_fully(std::string_view response) {
    ListAnswer answer;
    JsonObject json;
    answer.readable = json.parse(response);
    answer.has_errno = answer_errno(response, answer.errno_number);
    answer.is_object = answer.has_errno || nlohmann::json::parse(response, nullptr, false).is_object();
    if (!answer.readable)
        return answer;
    answer.errno_text = json.get_text("errno");
    const JsonView list = json.view("list");
    answer.count = static_cast<std::size_t>(std::max(list.get_count(), 0));
    for (std::size_t i = 0;; ++i) {
        const JsonView item = list.element(i);
        if (item.get_text("unlist").empty())
            break;
        answer.items.push_back({item.get_text("md5"), item.get_text("path"), item.get_text("isdir"),
                                item.get_text("fs_id"), item.get_text("size"),
                                item.get_text("server_mtime")});
    }
    return answer;
}

bool operator==(const ListItem& a, const ListItem& b) {
    return a.md5 == b.md5 && a.path == b.path && a.isdir == b.isdir && a.fs_id == b.fs_id &&
           a.size == b.size && a.server_mtime == b.server_mtime;
}

bool operator==(const ListAnswer& a, const ListAnswer& b) {
    return a.readable == b.readable && a.errno_text == b.errno_text && a.count == b.count &&
           a.items == b.items && a.has_errno == b.has_errno &&
           (!a.has_errno || a.errno_number == b.errno_number) && a.is_object == b.is_object;
}

ListAnswer read_list_answer(std::string_view response) {
    if (response.size() > JsonObject::max_text_bytes)
        return read_list_answer_fully(response);
    ListAnswer answer;
    ListReader reader(answer);
    bool read = false;
    try {
        read = nlohmann::json::sax_parse(response.begin(), response.end(), &reader);
    } catch (...) {
        return read_list_answer_fully(response); // out of memory, or anything else: the full reading decides
    }
    if (reader.fallback)
        return read_list_answer_fully(response);
    if (!read)
        return {}; // not JSON: unreadable, no errno, no object
    answer.readable = true;
    answer.is_object = reader.top_is_object;
    return answer;
}

} // namespace vestrel

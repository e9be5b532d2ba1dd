/*
 * Holds a JSON value for scripts: it reads untrusted JSON text into a tree with bounds on text
 * size, nesting depth and value count, and writes the tree back as compact JSON with
 * ECMAScript-style numbers and extra escaping of invisible characters. Reads and writes name
 * members through path strings in three forms, which walk_path splits into steps. find resolves a
 * path for reading into a value, an absent member or a failure; slot resolves one for writing and
 * creates the last member when its parent is an object or an array. JsonObject owns the tree
 * through a shared pointer to Value. JsonView keeps a raw pointer into a tree, so it is usable
 * only while that tree lives and its containers are not reshaped.
 */
#include "script/json_object.h"

#include "text/ascii_text.h"
#include "text/json_string.h"
#include "text/utf8_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <unordered_map>

namespace vestrel {

using Json = nlohmann::ordered_json;

// Wraps an ordered_json, so object members keep their insertion order on output; a new Value
// starts as an empty object.
struct JsonObject::Value {
    Json json = Json::object();
};

namespace {

// ---------------------------------------------------------------------------------------------------------
// Reading JSON texts, with limits: the text comes from the network.

// Builds the value through the SAX interface so that depth and size are bounded before anything is
// allocated for them, and so that objects with many members do not cost a linear search per member.
// NOLINTNEXTLINE(bugprone-exception-escape): its destructor is the value's, which nlohmann declares noexcept.
class Builder : public nlohmann::json_sax<Json> {
public:
    // The top-level value: the first add, made while no container is open, stores it here.
    Json root;

    // Every value callback goes through add, which returns nullptr once the value count passes
    // max_values; returning false makes sax_parse stop and report failure.
    bool null() override { return add(Json(nullptr)) != nullptr; }
    bool boolean(bool v) override { return add(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) override { return add(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return add(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)) != nullptr; }
    bool string(string_t& v) override { return add(Json(std::move(v))) != nullptr; }
    // Binary values are refused outright; they have no spelling in JSON text.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    // The name is only held here; the next value callback consumes it in add, which moves it into
    // the object.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse return false rather than throw.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Objects with more members than this get a hash index of their keys while they are read.
    static constexpr std::size_t index_from = 16;

    // container points at the open array or object inside the tree. The pointer stays valid
    // because nothing is appended to that container's parent until the container has been closed
    // and popped. keys maps each member name to its position in the object's member vector; it
    // stays null until the object grows past index_from members.
    struct Open {
        Json* container;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;
    };
    // One entry per open container, innermost last; its size is the current nesting depth.
    std::vector<Open> stack_;
    std::string key_;
    // Counts every value in the whole text, containers included, against max_values.
    std::size_t values_ = 0;

    // The depth check comes before add, so a container one level too deep is refused before it is
    // stored. The container also counts as one value. Its address in the tree, not the local copy,
    // is what gets pushed.
    bool open(Json container) {
        if (stack_.size() >= JsonObject::max_depth) {
            return false;
        }
        Json* added = add(std::move(container));
        if (added == nullptr) {
            return false;
        }
        stack_.push_back({added, nullptr});
        return true;
    }

    // The parser sends end_object or end_array only after a matching start, so the stack is not
    // empty here.
    bool close() {
        stack_.pop_back();
        return true;
    }

    // Stores v at the current place (root, end of the open array, or under key_ in the open
    // object) and returns its address, or nullptr when the value limit is passed.
    Json* add(Json v) {
        if (++values_ > JsonObject::max_values) {
            return nullptr;
        }
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Open& top = stack_.back();
        if (top.container->is_array()) {
            auto& array = top.container->get_ref<Json::array_t&>();
            array.push_back(std::move(v));
            return &array.back();
        }
        // A repeated key keeps its first place and takes the last value, as in ECMAScript.
        auto& object = top.container->get_ref<Json::object_t&>();
        // With an index, try_emplace records object.size() as the new key's position, which is
        // exactly where emplace_back below puts it. On a repeat, the stored position leads
        // straight to the old member.
        if (top.keys) {
            const auto [it, inserted] = top.keys->try_emplace(key_, object.size());
            // The value is overwritten in place; returning here keeps the member count and the
            // index unchanged.
            if (!inserted) {
                (object.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
                return &(object.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
            }
        } else {
            // Small objects are searched linearly; for a repeated key the value is replaced in its
            // first place.
            for (auto& member : object) {
                if (member.first == key_) {
                    member.second = std::move(v);
                    return &member.second;
                }
            }
            // Example: when the 17th distinct key arrives the object holds 16 members, and 16 + 1
            // > 16, so the 16 existing keys are indexed at positions 0 to 15 and the new key at
            // 16.
            if (object.size() + 1 > index_from) {
                top.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                for (std::size_t i = 0; i < object.size(); ++i) {
                    top.keys->emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
                }
                top.keys->emplace(key_, object.size());
            }
        }
        // key_ is left moved-from; the parser's next key callback refills it before the next
        // member.
        object.emplace_back(std::move(key_), std::move(v));
        return &object.back().second;
    }
};

// Returns the parsed value, or nullopt for text over max_text_bytes, malformed text, text over the
// limits, or text the parser throws on. Strict parsing makes trailing content after the value a
// failure, and comments are not accepted.
std::optional<Json> read_json(std::string_view text) {
    if (text.size() > JsonObject::max_text_bytes) {
        return std::nullopt;
    }
    try {
        Builder builder;
        if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                             nlohmann::json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
        return std::move(builder.root);
    } catch (...) {
        return std::nullopt; // out of memory, or anything else the reader throws
    }
}

// ---------------------------------------------------------------------------------------------------------
// Writing texts: compact JSON, and numbers in the ECMAScript Number-to-String form.

void append_number(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (v == 0) {
        out += '0'; // also for -0
        return;
    }
    // Shortest digits that read back as the same double, then placed as ECMAScript does.
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back as v, e.g. 123.5
    // becomes "1.235e+02". The digits "1235" and the exponent 2 are pulled out below.
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    // The sign is stripped before from_chars because from_chars for integers does not accept a
    // leading '+'.
    std::string_view exp_text = sci.substr(e_at + 1);
    const bool negative_exp = exp_text.front() == '-';
    if (exp_text.front() == '+' || exp_text.front() == '-') {
        exp_text.remove_prefix(1);
    }
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (negative_exp) {
        exponent = -exponent;
    }
    const int k = static_cast<int>(digits.size());
    // Example: for 123.5, k is 4 and n is 3, so the second branch writes "123" "." "5".
    const int n = exponent + 1; // the decimal point follows the first n digits
    // Integers of up to 21 digits are written in full: 1e20 has k = 1 and n = 21, giving "1" and
    // twenty zeros, while 1e21 has n = 22 and falls to the exponent form "1e+21".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // Exponent form: the first digit, the rest after a point when there are more, then the
        // exponent n - 1 with an explicit sign, e.g. 1.5e-10 becomes "1.5e-10".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += n - 1 < 0 ? '-' : '+';
        out += std::to_string(std::abs(n - 1));
    }
}

template <class Integer>
void append_integer(std::string& out, Integer v) {
    // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, result.ptr);
}

// Characters beyond the control characters that JSON texts of this program carry as \u escapes: invisible or
// line-separating ones.
bool escaped_invisibly(char32_t c) {
    return (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) || c == 0x70F || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF);
}

// Writes four hex digits, taking the top nibble first at shift 12; every character
// escaped_invisibly accepts is at most 0xFFFF, so four digits are enough.
void append_u_escape(std::string& out, char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += ascii::hex_digit(static_cast<unsigned>(c >> shift));
    }
}

// Writes `s` as a JSON string. ASCII goes through the shared escaper; the rest is checked here: bytes that
// are not UTF-8 become U+FFFD, and invisible or line-separating characters (DEL among them) are \u escapes.
void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    // Bytes below 0x7F gather into a run that append_json_escaped writes in one call; a byte of
    // 0x7F or above ends the run, so DEL and all non-ASCII bytes are handled here.
    std::size_t run = 0; // the start of the ASCII run not yet written
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x7F) {
            ++i;
            continue;
        }
        append_json_escaped(out, s.substr(run, i - run));
        char32_t c;
        // n is the byte length of the decoded character, or 0 when the bytes at i do not form
        // valid UTF-8.
        const std::size_t n = utf8::decode(s, i, &c);
        if (n == 0) {
            out += "\\ufffd"; // not UTF-8: never written out as it stands
            // Only one byte is skipped, so decoding starts again at the next byte and each bad
            // byte yields its own U+FFFD.
            ++i;
        } else if (escaped_invisibly(c)) {
            append_u_escape(out, c);
            i += n;
        } else {
            out.append(s, i, n);
            i += n;
        }
        run = i;
    }
    append_json_escaped(out, s.substr(run));
    out += '"';
}

// Object keys pass through append_quoted as well, so they get the same UTF-8 checking and escaping
// as string values.
void append_json(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        append_integer(out, v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        append_integer(out, v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // JSON has no spelling for NaN or Infinity, so non-finite doubles (which set_number can
        // store) are written as null; to_text writes them as NaN or Infinity instead.
        if (std::isfinite(d)) {
            append_number(out, d);
        } else {
            out += "null";
        }
        break;
    }
    case Json::value_t::string:
        append_quoted(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : v.get_ref<const Json::array_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_json(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_quoted(out, key);
            out += ':';
            append_json(out, item);
        }
        out += '}';
        break;
    }
    default:
        out += "null";
        break; // binary and discarded values never come out of the reader
    }
}

std::string to_json_text(const Json& v) {
    std::string out;
    append_json(out, v);
    return out;
}

// The member as plain text.
std::string to_text(const Json& v) {
    std::string out;
    switch (v.type()) {
    case Json::value_t::null:
        break;
    case Json::value_t::string:
        return v.get<std::string>();
    case Json::value_t::boolean:
        out = v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        append_integer(out, v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        append_integer(out, v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_number(out, v.get<double>());
        break;
    default:
        append_json(out, v);
        break;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Paths.

enum class Form { joined, dotted, optional };

struct Step {
    std::string_view name; // a member name, when is_index is false
    std::size_t index = 0;
    bool is_index = false;
    bool index_fits = true; // false for an index too large for size_t: such an element never exists
};

// Any byte of 0x80 or above counts as a name character, so a non-ASCII name is taken whole without
// checking its UTF-8 here.
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80;
}
bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9');
}

// Reads one member name at path[i].
bool read_name(std::string_view path, std::size_t& i, Step& step) {
    const std::size_t begin = i;
    if (i >= path.size() || !name_start(static_cast<unsigned char>(path[i]))) {
        return false;
    }
    while (i < path.size() && name_char(static_cast<unsigned char>(path[i]))) {
        ++i;
    }
    step = Step{path.substr(begin, i - begin)};
    return true;
}

// Reads "[digits]", "['name']" or "[\"name\"]" at path[i].
bool read_bracket(std::string_view path, std::size_t& i, Step& step) {
    ++i; // '['
    if (i >= path.size()) {
        return false;
    }
    const char c = path[i];
    if (c == '\'' || c == '"') {
        const std::size_t close = path.find(c, i + 1);
        if (close == std::string_view::npos || close + 1 >= path.size() || path[close + 1] != ']') {
            return false;
        }
        const std::string_view name = path.substr(i + 1, close - i - 1);
        if (name.find('\\') != std::string_view::npos) {
            return false;
        }
        step = Step{name};
        i = close + 2;
        return true;
    }
    const std::size_t begin = i;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
        ++i;
    }
    if (i == begin || i >= path.size() || path[i] != ']') {
        return false;
    }
    step = Step{};
    step.is_index = true;
    const auto result = std::from_chars(path.data() + begin, path.data() + i, step.index);
    step.index_fits = result.ec == std::errc();
    ++i;
    return true;
}

// Calls visit(step) for each step of the path in the given form; false when the path is malformed
// (visit may then have seen the steps before the fault). visit returns false to stop early.
template <class Visit>
bool walk_path(Form form, std::string_view path, Visit&& visit) {
    if (form == Form::optional && path.empty()) {
        return true;
    }
    std::size_t i = 0;
    Step step;
    if (!(form == Form::joined && !path.empty() && path.front() == '[')) {
        if (!read_name(path, i, step)) {
            return false;
        }
        if (!visit(step)) {
            return true;
        }
    }
    while (i < path.size()) {
        if (path[i] == '.') {
            ++i;
            if (!read_name(path, i, step)) {
                return false;
            }
        } else if (path[i] == '[') {
            if (!read_bracket(path, i, step)) {
                return false;
            }
        } else {
            return false;
        }
        if (!visit(step)) {
            return true;
        }
    }
    return true;
}

// A name that is an array index in ECMAScript terms ("0", "17"; not "07" or "-1").
bool canonical_index(std::string_view name, std::size_t& index) {
    if (name.empty() || (name.size() > 1 && name.front() == '0')) {
        return false;
    }
    const auto result = std::from_chars(name.data(), name.data() + name.size(), index);
    return result.ec == std::errc() && result.ptr == name.data() + name.size();
}

// The member name a step stands for on an object.
std::string_view key_of(const Step& step, char (&buf)[24]) {
    if (!step.is_index) {
        return step.name;
    }
    const auto result = std::to_chars(buf, buf + sizeof buf, step.index);
    return {buf, static_cast<std::size_t>(result.ptr - buf)};
}

// Linear search that returns the first member with the key; the parser and slot both keep keys
// unique within an object.
template <class J>
J* member_of(J& object, std::string_view key) {
    for (auto& member : object.template get_ref<
                        std::conditional_t<std::is_const_v<J>, const Json::object_t&, Json::object_t&>>()) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

// One step down from a container: the member or element, or nullptr when there is none.
template <class J>
J* child_of(J& parent, const Step& step) {
    if (parent.is_object()) {
        char buf[24];
        return member_of(parent, key_of(step, buf));
    }
    if (parent.is_array()) {
        std::size_t index = step.index;
        if (step.is_index ? !step.index_fits : !canonical_index(step.name, index)) {
            return nullptr;
        }
        return index < parent.size() ? &parent[index] : nullptr;
    }
    return nullptr; // members of strings, numbers and booleans read as absent
}

enum class Found { value, absent, failed };

struct Lookup {
    Found state = Found::failed;
    const Json* value = nullptr;
};

// Reads the member a path names, with the rules of script member access: reading through null or a
// missing member fails; a missing member at the end is absent.
Lookup find(const Json& root, Form form, std::string_view path) {
    Lookup at{Found::value, &root};
    const bool well_formed = walk_path(form, path, [&](const Step& step) {
        // A step after an absent member or a null sets failed and stops the walk.
        if (at.state != Found::value || at.value->is_null()) {
            at.state = Found::failed;
            return false;
        }
        at.value = child_of(*at.value, step);
        if (at.value == nullptr) {
            at.state = Found::absent;
        }
        return true;
    });
    if (!well_formed) {
        return {};
    }
    return at;
}

// The slot a write goes to, creating a missing last member when its parent is an object or an array;
// nullptr when the write cannot be made (malformed path, missing intermediate member, primitive parent).
Json* slot(Json& root, Form form, std::string_view path) {
    // The path is checked as UTF-8 because a missing last member becomes a new key built from its
    // text.
    if (!utf8::is_valid(path)) {
        return nullptr;
    }
    std::vector<Step> steps;
    if (!walk_path(form, path, [&](const Step& step) {
            steps.push_back(step);
            return true;
        })) {
        return nullptr;
    }
    Json* at = &root;
    // Every step but the last must already exist and must not be null; only the last may be
    // created.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (at->is_null()) {
            return nullptr;
        }
        at = child_of(*at, steps[i]);
        if (at == nullptr) {
            return nullptr;
        }
    }
    // Only an empty optional-form path gives no steps; the write then goes to the root itself.
    if (steps.empty()) {
        return at;
    }
    const Step& last = steps.back();
    // An existing member or element is returned for overwriting, whatever its type.
    if (Json* existing = child_of(*at, last)) {
        return existing;
    }
    if (at->is_object()) {
        char buf[24];
        auto& object = at->get_ref<Json::object_t&>();
        object.emplace_back(std::string(key_of(last, buf)), Json());
        return &object.back().second;
    }
    if (at->is_array()) {
        // Writing past the end fills the gap with nulls; a bounded gap, so a hostile index cannot make
        // the array huge.
        static constexpr std::size_t max_gap = 1u << 16;
        std::size_t index = last.index;
        // child_of found nothing, so index is at least the size and the subtraction cannot wrap.
        // Example: an array of 2 and index 5 gives a gap of 3, so the array grows to 6 with
        // elements 2 to 4 null, and element 5 is returned.
        if ((last.is_index && !last.index_fits) || (!last.is_index && !canonical_index(last.name, index)) ||
            index - at->size() > max_gap) {
            return nullptr;
        }
        auto& array = at->get_ref<Json::array_t&>();
        array.resize(index + 1);
        return &array[index];
    }
    return nullptr;
}

// The value that a write stores: the text itself, or the value of a JSON text when raw.
std::optional<Json> value_of(std::string_view text, bool raw) {
    if (raw) {
        return read_json(text);
    }
    if (!utf8::is_valid(text)) {
        return std::nullopt;
    }
    return Json(std::string(text));
}

// The element expression of get_item and get_item_text: the path in the optional form, then "[index]".
// A path of the optional form never begins with an index, so such a path names nothing.
std::string index_path(int index, std::string_view path) {
    if (!path.empty() && path.front() == '[') {
        return "[";
    }
    std::string out(path);
    out += '[';
    out += std::to_string(index);
    out += ']';
    return out;
}

} // namespace

// A new object holds an empty JSON object.
JsonObject::JsonObject() : value_(std::make_shared<Value>()) {}
JsonObject::~JsonObject() = default;

// Any failure leaves the value null and returns false. A text that is just "null" also returns
// false, because the result is judged by the stored value.
bool JsonObject::parse(std::string_view json_text) {
    if (!value_) {
        value_ = std::make_shared<Value>();
    }
    auto parsed = read_json(json_text);
    value_->json = parsed ? std::move(*parsed) : Json();
    return !value_->json.is_null();
}

std::string JsonObject::to_json() const {
    return value_ ? to_json_text(value_->json) : std::string();
}

// An empty JSON value is treated as "{}". The dotted form needs a leading name, so the root itself
// cannot be replaced here; assign does that.
void JsonObject::set_value(std::string_view path, std::string_view value, bool as_json) {
    if (as_json && value.empty()) {
        value = "{}";
    }
    auto v = value_of(value, as_json);
    if (!value_ || !v) {
        return;
    }
    if (Json* target = slot(value_->json, Form::dotted, path)) {
        *target = std::move(*v);
    }
}

void JsonObject::set_json(std::string_view path, std::string_view json_text) {
    set_value(path, json_text, true);
}

// The double is stored as it is; NaN or Infinity will later be written as null by to_json and
// get_json.
void JsonObject::set_number(std::string_view path, double number) {
    if (!value_) {
        return;
    }
    if (Json* target = slot(value_->json, Form::dotted, path)) {
        *target = number;
    }
}

// Numbers convert directly and booleans give 1 or 0. Strings are trimmed of spaces, tabs, CR and
// LF, and a leading '+' is dropped because from_chars refuses it, e.g. " +2.5e3 " gives 2500. A
// string that does not parse in full, such as "12px", gives 0, as do absent or failed lookups.
double JsonObject::get_number(std::string_view path) const {
    if (!value_) {
        return 0;
    }
    const Lookup at = find(value_->json, Form::dotted, path);
    if (at.state != Found::value) {
        return 0;
    }
    const Json& v = *at.value;
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    }
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        while (!s.empty() &&
               (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
            s.remove_suffix(1);
        }
        if (!s.empty() && s.front() == '+') {
            s.remove_prefix(1);
        }
        double d = 0;
        const auto result = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
        if (!s.empty() && result.ec == std::errc() && result.ptr == s.data() + s.size()) {
            return d;
        }
    }
    return 0;
}

// An empty string means absent or failed; a value found always yields non-empty text, at least
// "null".
std::string JsonObject::get_json(std::string_view path) const {
    if (!value_) {
        return {};
    }
    const Lookup at = find(value_->json, Form::dotted, path);
    return at.state == Found::value ? to_json_text(*at.value) : std::string();
}

// Uses the joined form, so a path may start with an index such as "[0]".
std::string JsonObject::get_text(std::string_view path, bool as_json) const {
    if (!value_) {
        return {};
    }
    const Lookup at = find(value_->json, Form::joined, path);
    if (at.state != Found::value) {
        return {};
    }
    return as_json ? to_json_text(*at.value) : to_text(*at.value);
}

// The view points into this object's tree. For an absent or failed lookup its pointer is null and
// only its state carries the outcome.
JsonView JsonObject::view(std::string_view path) const {
    JsonView out;
    if (!value_) {
        return out;
    }
    const Lookup at = find(value_->json, Form::joined, path);
    out.state_ = at.state == Found::value    ? JsonView::State::value
                 : at.state == Found::absent ? JsonView::State::absent
                                             : JsonView::State::failed;
    out.value_ = at.value;
    return out;
}

// The path is read relative to the viewed value, in the joined form.
std::string JsonView::get_text(std::string_view path) const {
    if (state_ != State::value) {
        return {};
    }
    const Lookup at = find(*static_cast<const Json*>(value_), Form::joined, path);
    return at.state == Found::value ? to_text(*at.value) : std::string();
}

// An index on an object view names the member spelt with its digits, by way of child_of.
JsonView JsonView::element(std::size_t index) const {
    JsonView out;
    // Reading through a missing member or null fails, as a longer path would.
    if (state_ != State::value || static_cast<const Json*>(value_)->is_null()) {
        return out;
    }
    Step step;
    step.index = index;
    step.is_index = true;
    const Json* child = child_of(*static_cast<const Json*>(value_), step);
    out.state_ = child != nullptr ? State::value : State::absent;
    out.value_ = child;
    return out;
}

// Strings, numbers, booleans and null count as 0.
int JsonView::get_count() const {
    if (state_ != State::value) {
        return 0;
    }
    const Json& v = *static_cast<const Json*>(value_);
    return v.is_object() || v.is_array() ? static_cast<int>(v.size()) : 0;
}

// The member is copied, so the result does not share a tree with this one. out is reset to null
// first, so a lookup that fails or finds nothing gives a null object, not an empty one.
JsonObject JsonObject::get_object(std::string_view path) const {
    JsonObject out;
    out.value_->json = Json();
    if (value_) {
        const Lookup at = find(value_->json, Form::joined, path);
        if (at.state == Found::value) {
            out.value_->json = *at.value;
        }
    }
    return out;
}

int JsonObject::get_count(std::string_view path) const {
    if (!value_) {
        return 0;
    }
    // An empty path takes the optional form and counts the root; any other path uses the joined
    // form.
    const Lookup at = find(value_->json, path.empty() ? Form::optional : Form::joined, path);
    if (at.state != Found::value || !(at.value->is_object() || at.value->is_array())) {
        return 0;
    }
    return static_cast<int>(at.value->size());
}

// The value is checked before any change, so bad input leaves the tree untouched. The path may be
// empty to mean the root. A target that is not an array, including an existing object or scalar,
// is replaced by an empty array before the push.
void JsonObject::push_item(std::string_view value, std::string_view path, bool raw) {
    std::optional<Json> v;
    if (!(raw && value.empty())) { // a raw empty text appends nothing
        v = value_of(value, raw);
        if (!v) {
            return;
        }
    }
    if (!value_) {
        return;
    }
    Json* target = slot(value_->json, Form::optional, path);
    if (target == nullptr) {
        return;
    }
    if (!target->is_array()) {
        *target = Json::array();
    }
    if (v) {
        target->push_back(std::move(*v));
    }
}

// A negative index makes index_path produce a malformed path, so the result is a null object.
JsonObject JsonObject::get_item(int index, std::string_view path) const {
    return get_object(index_path(index, path));
}

std::string JsonObject::get_item_text(int index, std::string_view path, bool as_json) const {
    if (!value_ || index < 0) {
        return {};
    }
    return get_text(index_path(index, path), as_json);
}

// The path is just "[index]" on the root, so the root must already be an array (with the same gap
// rule as slot) or an object, where member "index" is written.
void JsonObject::set_item(int index, std::string_view value, bool raw) {
    auto v = value_of(value, raw);
    if (!value_ || !v || index < 0) {
        return;
    }
    if (Json* target = slot(value_->json, Form::joined, index_path(index, {}))) {
        *target = std::move(*v);
    }
}

// A negative index counts from the end and is clamped at 0: with 3 elements, -1 removes the last
// and -5 removes the first. An index at or past the size removes nothing.
void JsonObject::remove_item(int index) {
    if (!value_ || !value_->json.is_array()) {
        return;
    }
    auto& array = value_->json.get_ref<Json::array_t&>();
    const auto size = static_cast<long long>(array.size());
    long long at = index;
    if (at < 0) {
        at = std::max(size + at, 0LL);
    }
    if (at < size) {
        array.erase(array.begin() + at);
    }
}

// Types 0 and 4 give an empty object and 5 an empty array; any other type leaves the value
// unchanged.
void JsonObject::reset(int type) {
    if (!value_) {
        return;
    }
    if (type == 0 || type == 4) {
        value_->json = Json::object();
    } else if (type == 5) {
        value_->json = Json::array();
    }
}

// Replaces the whole value; rejected input leaves the old value in place.
void JsonObject::assign(std::string_view value, bool raw) {
    auto v = value_of(value, raw);
    if (value_ && v) {
        value_->json = std::move(*v);
    }
}

// A member that holds null reports false, the same as a missing one.
bool JsonObject::has_member(std::string_view path) const {
    if (!value_) {
        return false;
    }
    const Lookup at = find(value_->json, Form::dotted, path);
    return at.state == Found::value && !at.value->is_null();
}

// Arrays list their indices as decimal strings "0" to "n-1"; scalars and unreachable paths give no
// keys. The list is always cleared first.
int JsonObject::list_keys(std::vector<std::string>& keys, std::string_view path) const {
    keys.clear();
    if (!value_) {
        return 0;
    }
    const Lookup at = find(value_->json, Form::optional, path);
    if (at.state != Found::value) {
        return 0;
    }
    if (at.value->is_object()) {
        for (const auto& member : at.value->get_ref<const Json::object_t&>()) {
            keys.push_back(member.first);
        }
    } else if (at.value->is_array()) {
        for (std::size_t i = 0; i < at.value->size(); ++i) {
            keys.push_back(std::to_string(i));
        }
    }
    return static_cast<int>(keys.size());
}

// An absent member reports null and a failed lookup reports other; booleans also report other,
// through the default case.
JsonValueType JsonObject::get_type(std::string_view path) const {
    if (!value_) {
        return JsonValueType::other;
    }
    const Lookup at = find(value_->json, Form::optional, path);
    switch (at.state) {
    case Found::failed:
        return JsonValueType::other;
    case Found::absent:
        return JsonValueType::null;
    case Found::value:
        break;
    }
    switch (at.value->type()) {
    case Json::value_t::null:
        return JsonValueType::null;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return JsonValueType::number;
    case Json::value_t::string:
        return JsonValueType::string;
    case Json::value_t::object:
        return JsonValueType::object;
    case Json::value_t::array:
        return JsonValueType::array;
    default:
        return JsonValueType::other;
    }
}

// Same result as reset(0): an empty object.
void JsonObject::clear() {
    if (value_) {
        value_->json = Json::object();
    }
}

} // namespace vestrel

/*
 * Loads the desktop settings from a SettingsStore and writes them back. load_settings starts from
 * the defaults and reads each key through a Reader method suited to its kind of value. A key that
 * is absent is passed over silently. A value that is present but of another type or out of range
 * leaves its setting at the default and adds the key to LoadedSettings::ignored. save_settings
 * writes every setting and reports whether the store took all of them.
 */
#include "app/desktop_settings.h"

#include "engine/listing_entry.h"
#include "engine/service.h"
#include "text/utf8_text.h"

#include <algorithm>

namespace vestrel::app {

namespace {

// Whether `text` is UTF-8 with no control character: a folder's path as the window can show it.
bool is_clean_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        // A length of 0 is taken as bytes that do not decode, so the whole text is rejected.
        const std::size_t length = utf8::decode(text, i, &c);
        // C1 controls are controls too.
        if (length == 0 || c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

class Reader {
public:
    Reader(SettingsStore& store, LoadedSettings& out) : store_(store), out_(out) {}

    // Bounds are inclusive: with threads between 10 and 256, a stored 256 is taken, while 257 is
    // ignored and threads stays 20.
    void number(const char* key, int& setting, std::int64_t least, std::int64_t most) {
        auto value = store_.read(key);
        if (!value)
            return;
        if (value->type != StoredValue::Type::number || value->number < least || value->number > most)
            return ignore(key);
        setting = static_cast<int>(value->number);
    }

    void flag(const char* key, bool& setting) {
        auto value = store_.read(key);
        if (!value)
            return;
        // Only 0 and 1 count, so a stored 2 is ignored rather than read as true.
        if (value->type != StoredValue::Type::number || (value->number != 0 && value->number != 1))
            return ignore(key);
        setting = value->number == 1;
    }

    void rule(const char* key, std::optional<KeepRule>& setting) {
        auto value = store_.read(key);
        if (!value)
            return;
        if (value->type != StoredValue::Type::text)
            return ignore(key);
        // Empty: the walk's rule. Otherwise one rule of --keep, by its name: the window offers one at a time.
        if (value->text.empty()) {
            setting.reset();
            return;
        }
        std::vector<KeepRule> rules;
        std::string message;
        // A comma is refused before parsing, and the parse must give exactly one rule; anything
        // else leaves the setting as it was.
        if (value->text.find(',') != std::string::npos || !parse_keep_rules(value->text, rules, message) ||
            rules.size() != 1)
            return ignore(key);
        setting = rules.front();
    }

    void folders(const char* key, std::vector<std::string>& setting) {
        auto value = store_.read(key);
        if (!value)
            return;
        // The list is judged whole: too many items, or one bad item below, keeps the default list
        // rather than a partial one.
        if (value->type != StoredValue::Type::texts || value->texts.size() > max_folders)
            return ignore(key);
        std::vector<std::string> folders;
        for (const auto& text : value->texts) {
            if (text.empty() || text.front() != '/' || text.size() > max_folder_bytes || !is_clean_utf8(text))
                return ignore(key);
            std::string folder = normalise_path(text);
            // Two paths that normalise to the same folder keep only the first, in stored order.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        }
        setting = std::move(folders);
    }

private:
    void ignore(const char* key) { out_.ignored.emplace_back(key); }

    SettingsStore& store_;
    LoadedSettings& out_;
};

} // namespace

LoadedSettings load_settings(SettingsStore& store) {
    LoadedSettings out;
    DesktopSettings& s = out.settings;
    // Reader holds references to store and out, so it is used only within this call.
    Reader read(store, out);
    read.number("threads", s.threads, min_threads, max_threads);
    read.number("delay", s.delay_ms, 0, max_delay_ms);
    read.flag("output_duplicates", s.output_duplicates);
    read.flag("skip_errors", s.skip_errors);
    read.flag("preview", s.preview);
    read.rule("rule", s.rule);
    read.folders("prefer", s.prefer);
    read.folders("protect", s.protect);
    read.flag("verify", s.verify);
    read.number("batch", s.batch, 1, max_delete_batch);
    return out;
}

bool save_settings(SettingsStore& store, const DesktopSettings& s) {
    bool all = true;
    // The write comes before && so that every key is still written after one fails.
    auto write = [&](const char* key, const StoredValue& value) { all = store.write(key, value) && all; };
    write("threads", StoredValue::of(std::int64_t{s.threads}));
    write("delay", StoredValue::of(std::int64_t{s.delay_ms}));
    write("output_duplicates", StoredValue::of(std::int64_t{s.output_duplicates}));
    write("skip_errors", StoredValue::of(std::int64_t{s.skip_errors}));
    write("preview", StoredValue::of(std::int64_t{s.preview}));
    // An empty text stands for no rule, which rule() reads back as a reset.
    write("rule", StoredValue::of(std::string(s.rule ? keep_rule_name(*s.rule) : "")));
    write("prefer", StoredValue::of(s.prefer));
    write("protect", StoredValue::of(s.protect));
    write("verify", StoredValue::of(std::int64_t{s.verify}));
    write("batch", StoredValue::of(std::int64_t{s.batch}));
    return all;
}

} // namespace vestrel::app

#pragma once
// A settings store in memory, for the settings' and presenters' tests: what is stored can be set to anything
// (a value of another type, out of range), and keys can be made to refuse writes.

#include "app/desktop_settings.h"

#include <map>
#include <set>
#include <string>

namespace vestrel::testing {

class MemorySettingsStore : public app::SettingsStore {
public:
    std::map<std::string, app::StoredValue> values;
    std::set<std::string> refused; // writes to these keys fail

    std::optional<app::StoredValue> read(const std::string& key) override {
        auto found = values.find(key);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    }
    bool write(const std::string& key, const app::StoredValue& value) override {
        if (refused.count(key) != 0)
            return false;
        values[key] = value;
        return true;
    }
};

// Every setting away from its default.
inline app::DesktopSettings changed_settings() {
    app::DesktopSettings s;
    s.threads = 48;
    s.delay_ms = 1200;
    s.output_duplicates = true;
    s.skip_errors = true;
    s.preview = true;
    s.rule = KeepRule::oldest;
    s.prefer = {"/照片", "/a b"};
    s.protect = {"/"};
    s.verify = false;
    s.batch = 25;
    return s;
}

// `settings` with the setting stored under `key` back at its default, as load_settings leaves a setting whose
// stored value it passes over.
inline void reset_setting(app::DesktopSettings& settings, const std::string& key) {
    const app::DesktopSettings defaults;
    if (key == "threads")
        settings.threads = defaults.threads;
    if (key == "delay")
        settings.delay_ms = defaults.delay_ms;
    if (key == "output_duplicates")
        settings.output_duplicates = defaults.output_duplicates;
    if (key == "skip_errors")
        settings.skip_errors = defaults.skip_errors;
    if (key == "preview")
        settings.preview = defaults.preview;
    if (key == "verify")
        settings.verify = defaults.verify;
    if (key == "rule")
        settings.rule = defaults.rule;
    if (key == "prefer")
        settings.prefer = defaults.prefer;
    if (key == "protect")
        settings.protect = defaults.protect;
    if (key == "batch")
        settings.batch = defaults.batch;
}

} // namespace vestrel::testing

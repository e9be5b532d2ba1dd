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

} // namespace vestrel::testing

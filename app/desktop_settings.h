#pragma once
// The desktop program's settings, remembered per user: read when the main window is created, written when a
// run starts. They are kept in a store of named values (SettingsStore): the registry on Windows, QSettings on
// Linux. What is stored there may have been written by another version, edited by hand or damaged, so each
// setting is read on its own: a value that is missing, of another type or out of its range leaves that
// setting at its default and no other.

#include "engine/keep_rules.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::app {

// A value as a store holds it: a number, a text or a list of texts (the registry's DWORD, string and
// multi-string). `other` is what a store makes of a value that is there but none of these (another kind of
// registry value, a damaged one): no setting takes it, so its setting is ignored rather than missing.
struct StoredValue {
    enum class Type { number, text, texts, other };
    Type type = Type::number;
    std::int64_t number = 0;
    std::string text;
    std::vector<std::string> texts;

    static StoredValue of(std::int64_t number) { return {Type::number, number, {}, {}}; }
    static StoredValue of(std::string text) { return {Type::text, 0, std::move(text), {}}; }
    static StoredValue of(std::vector<std::string> texts) { return {Type::texts, 0, {}, std::move(texts)}; }
    bool operator==(const StoredValue&) const = default;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The value stored under `key`, or nothing.
    virtual std::optional<StoredValue> read(const std::string& key) = 0;
    // False when the store could not take it.
    virtual bool write(const std::string& key, const StoredValue& value) = 0;
};

// A store that holds nothing and takes nothing: the settings stay at their defaults.
class NoSettingsStore : public SettingsStore {
public:
    std::optional<StoredValue> read(const std::string&) override { return std::nullopt; }
    bool write(const std::string&, const StoredValue&) override { return false; }
};

// The ranges a stored value must be in.
inline constexpr int min_threads = 10, max_threads = 256;
inline constexpr int max_delay_ms = 600000;
inline constexpr std::size_t max_folders = 256;       // preferred or protected folders
inline constexpr std::size_t max_folder_bytes = 4096; // one folder's path

struct DesktopSettings {
    int threads = 20;
    int delay_ms = 500;
    bool output_duplicates = false; // 输出重复
    bool skip_errors = false;       // 跳过错误
    bool preview = false;           // 删除前预览
    std::optional<KeepRule> rule;   // none: the walk's rule
    std::vector<std::string> prefer;
    std::vector<std::string> protect;
    bool verify = true; // 删除前再核对
    int batch = 1;

    bool operator==(const DesktopSettings&) const = default;
};

struct LoadedSettings {
    DesktopSettings settings;
    // The keys whose stored value was passed over (present, but of another type or out of range).
    std::vector<std::string> ignored;
};

// The settings in `store`, each at its default where the store holds nothing usable for it.
LoadedSettings load_settings(SettingsStore& store);
// Writes every setting; false when the store refused one (the others are written still).
bool save_settings(SettingsStore& store, const DesktopSettings& settings);

} // namespace vestrel::app

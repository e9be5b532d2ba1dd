#pragma once
// The desktop settings on Linux: a QSettings file in INI format in the user's config folder,
// $XDG_CONFIG_HOME/vestrel/vestrel.ini (~/.config/vestrel/vestrel.ini), where QSettings keeps the settings
// of the organisation and application "vestrel".
//
// An INI file holds texts only, so the store gives its values their types by how it writes them, and reads
// each back to the type it was written as:
//   - a number as its decimal digits ("threads=20"); any value that reads as a whole decimal number (an
//     optional minus and digits, within 64 bits) comes back as a number;
//   - a text as itself ("rule=oldest"); one that would read as a number, or is not UTF-8, is written as
//     bytes ("@ByteArray(20)") so that it comes back a text, byte for byte;
//   - a list as a QSettings array (a group with "size" and "1/value", "2/value"...): QSettings' own one-line
//     list ("a, b") cannot tell a list of one from a text. One-line lists of two or more, and "@Invalid()"
//     (how QSettings writes an empty list), are read as lists too.
// What else the file may hold under a key (edited by hand, written by another program, damaged) comes back
// as the text "@unreadable", which no setting takes: values of other QSettings types, a list whose size or
// items do not read, and bytes that are not UTF-8 (Qt reads them as U+FFFD, which the store itself never
// writes as a character). The portable loader then passes over that setting alone.

#include "app/desktop_settings.h"

#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace vestrel::app {

class QtSettingsStore final : public SettingsStore {
public:
    // The user's file, as the environment names it now.
    QtSettingsStore();
    // Another file (tests).
    explicit QtSettingsStore(const std::string& file);
    ~QtSettingsStore() override;
    QtSettingsStore(const QtSettingsStore&) = delete;
    QtSettingsStore& operator=(const QtSettingsStore&) = delete;

    // The user's settings file: $XDG_CONFIG_HOME/vestrel/vestrel.ini, or ~/.config/vestrel/vestrel.ini.
    static std::string user_file();
    std::string file() const;

    std::optional<StoredValue> read(const std::string& key) override;
    // Written to the file at once: the program may end without its destructors.
    bool write(const std::string& key, const StoredValue& value) override;

private:
    std::unique_ptr<QSettings> settings_;
};

// What the store reads where a value is there but cannot be read as one of its types.
inline constexpr const char* unreadable_setting = "@unreadable";

} // namespace vestrel::app

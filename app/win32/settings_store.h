#pragma once
// The desktop program's settings in the registry: one value per setting under a key of HKEY_CURRENT_USER
// (Software\Vestrel for the program). A number is a REG_DWORD, or a REG_QWORD when it does not fit in 32
// unsigned bits; a text a REG_SZ; a list of texts a REG_MULTI_SZ; UTF-16 in the registry, UTF-8 here.
//
// The values may have been written by hand, by another version or damaged, so reading trusts nothing: a
// value of a kind the store never writes, of the wrong length, not UTF-16, or too large to be a setting reads
// as StoredValue::Type::other, which no setting takes (its setting stays at its default).

#include "app/desktop_settings.h"

#include <string>

namespace vestrel::app::win32 {

// The key of the program's settings under HKEY_CURRENT_USER.
inline constexpr wchar_t settings_key[] = L"Software\\Vestrel";

class RegistrySettingsStore final : public SettingsStore {
public:
    // `key`: the key under HKEY_CURRENT_USER; made on the first write.
    explicit RegistrySettingsStore(std::wstring key = settings_key);

    std::optional<StoredValue> read(const std::string& key) override;
    // False when the registry refused the value, or when it cannot be stored as it is: a text holding a NUL
    // or not UTF-8, a list holding an empty text (a REG_MULTI_SZ ends at its first empty string).
    bool write(const std::string& key, const StoredValue& value) override;

private:
    std::wstring key_;
};

// The largest value read, in bytes: far beyond any setting (256 folders of 4,096 bytes).
inline constexpr unsigned long max_setting_bytes = 4u << 20;

} // namespace vestrel::app::win32

// The settings in the registry, for real (under Wine, in the build's prefix), under a key of the test's own:
// the settings come back as saved, each kind of value is stored as the registry kind a user would expect to
// find there, and values written by hand in any registry kind or shape are read without harm, each passed
// over for its own setting alone.
#include "app/desktop_settings.h"
#include "app/win32/settings_store.h"
#include "app/win32/text.h"
#include "mock/memory_settings_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vestrel::app::win32 {
namespace {

// Every setting away from its default, with a rule and a folder of the registry test's own.
DesktopSettings changed() {
    DesktopSettings s = testing::changed_settings();
    s.rule = KeepRule::shortest_path;
    s.prefer.push_back("/表情😀");
    return s;
}

// A key of this test process's own under HKEY_CURRENT_USER, gone before and after.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = L"Software\\Vestrel-test-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }

    // Writes a value as it is, bypassing the store.
    void put(const wchar_t* name, DWORD type, const void* data, std::size_t size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(
            RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The kind and bytes of a stored value, read past the store.
    std::pair<DWORD, std::vector<BYTE>> raw(const wchar_t* name) {
        DWORD type = 0, size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                         &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::vector<BYTE> bytes(size);
        RegGetValueW(HKEY_CURRENT_USER, path_.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(),
                     &size);
        bytes.resize(size);
        return {type, bytes};
    }

    std::wstring path_;
};

TEST_F(RegistryStore, SettingsComeBackAsSavedInTheKindsAUserExpects) {
    RegistrySettingsStore store(path_);
    EXPECT_EQ(load_settings(store).settings, DesktopSettings()) << "no key yet: the defaults";
    EXPECT_TRUE(load_settings(store).ignored.empty());
    for (const DesktopSettings& saved : {changed(), DesktopSettings()}) {
        ASSERT_TRUE(save_settings(store, saved));
        // A fresh store over the same key: nothing is kept in the object.
        RegistrySettingsStore again(path_);
        const LoadedSettings loaded = load_settings(again);
        EXPECT_EQ(loaded.settings, saved);
        EXPECT_TRUE(loaded.ignored.empty());
    }
    save_settings(store, changed());
    EXPECT_EQ(raw(L"threads").first, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(raw(L"preview").first, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(raw(L"rule").first, static_cast<DWORD>(REG_SZ));
    const std::wstring rule = L"shortest-path";
    EXPECT_EQ(raw(L"rule").second.size(), (rule.size() + 1) * sizeof(wchar_t)) << "one terminating NUL";
    EXPECT_EQ(raw(L"prefer").first, static_cast<DWORD>(REG_MULTI_SZ));
    const std::wstring prefer(L"/照片\0/a b\0/表情\U0001F600\0\0", 16);
    const auto bytes = raw(L"prefer").second;
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)),
              prefer);
}

// Every value the store writes reads back the same; what it cannot keep as it is, it refuses.
TEST_F(RegistryStore, ValuesRoundTripOrAreRefused) {
    RegistrySettingsStore store(path_);
    const std::vector<std::pair<StoredValue, DWORD>> kept = {
        {StoredValue::of(std::int64_t{0}), REG_DWORD},
        {StoredValue::of(std::int64_t{0xFFFFFFFFll}), REG_DWORD},
        {StoredValue::of(std::int64_t{0x100000000ll}), REG_QWORD},
        {StoredValue::of(std::int64_t{-1}), REG_QWORD},
        {StoredValue::of(INT64_MIN), REG_QWORD},
        {StoredValue::of(std::string()), REG_SZ},
        {StoredValue::of(std::string("路径 \xe2\x80\xae 😀")), REG_SZ},
        {StoredValue::of(std::string(200000, 'x')), REG_SZ},
        {StoredValue::of(std::vector<std::string>{}), REG_MULTI_SZ},
        {StoredValue::of(std::vector<std::string>{"/"}), REG_MULTI_SZ},
        {StoredValue::of(std::vector<std::string>{"/备份", "/a b", "/c"}), REG_MULTI_SZ},
    };
    for (const auto& [value, kind] : kept) {
        ASSERT_TRUE(store.write("v", value)) << value.text << value.number;
        EXPECT_EQ(store.read("v"), value) << value.text.substr(0, 40) << value.number;
        EXPECT_EQ(raw(L"v").first, kind) << value.text.substr(0, 40) << value.number;
    }
    StoredValue other;
    other.type = StoredValue::Type::other;
    const std::vector<StoredValue> refused = {
        StoredValue::of(std::string("a\0b", 3)),
        StoredValue::of(std::string("/\xff")),
        StoredValue::of(std::string("/\xed\xa0\x80")), // a surrogate in UTF-8
        StoredValue::of(std::vector<std::string>{"/a", ""}),
        StoredValue::of(std::vector<std::string>{std::string("/a\0b", 4)}),
        StoredValue::of(std::vector<std::string>{"/\xc0\xaf"}),
        other,
    };
    for (const StoredValue& value : refused) {
        store.write("refused", StoredValue::of(std::int64_t{7}));
        EXPECT_FALSE(store.write("refused", value)) << value.text;
        EXPECT_EQ(store.read("refused"), StoredValue::of(std::int64_t{7})) << "the value before stays";
    }
    EXPECT_EQ(store.read("missing"), std::nullopt);
    EXPECT_EQ(RegistrySettingsStore(path_ + L"\\no such key").read("v"), std::nullopt);
}

// Values put into the registry by hand, in kinds and shapes the store never writes, over a key that holds
// changed(): each is either taken as it reads or passed over, its setting back at its default and no other
// setting moved. Never a crash.
TEST_F(RegistryStore, HostileValuesAreIgnoredEachForItsOwnSetting) {
    struct Case {
        const char* what;
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
        bool taken = false; // read as a value the setting takes
    };
    auto bytes = [](const auto& value) {
        std::vector<BYTE> b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return b;
    };
    auto utf16 = [](std::wstring_view text) {
        std::vector<BYTE> b(text.size() * sizeof(wchar_t));
        std::memcpy(b.data(), text.data(), b.size());
        return b;
    };
    std::vector<BYTE> odd = utf16(L"oldest");
    odd.push_back(0);
    const std::vector<Case> cases = {
        {"a number as text", L"threads", REG_SZ, utf16(std::wstring(L"20\0", 3))},
        {"a short DWORD", L"threads", REG_DWORD, {20, 0}},
        {"a long DWORD", L"threads", REG_DWORD, bytes(std::uint64_t{20})},
        {"an empty DWORD", L"threads", REG_DWORD, {}},
        {"binary", L"threads", REG_BINARY, bytes(std::uint32_t{20})},
        {"a QWORD that cuts to 20", L"threads", REG_QWORD, bytes((std::uint64_t{1} << 32) + 20)},
        {"a DWORD of all ones", L"threads", REG_DWORD, bytes(std::uint32_t{0xFFFFFFFF})},
        {"a QWORD in range", L"threads", REG_QWORD, bytes(std::uint64_t{30}), true},
        {"big-endian", L"delay", REG_DWORD_BIG_ENDIAN, bytes(std::uint32_t{100})},
        {"no kind", L"delay", REG_NONE, {}},
        {"a short QWORD", L"batch", REG_QWORD, bytes(std::uint32_t{5})},
        {"two", L"verify", REG_DWORD, bytes(std::uint32_t{2})},
        {"an odd length", L"rule", REG_SZ, odd},
        {"unterminated", L"rule", REG_SZ, utf16(L"oldest"), true},
        {"terminated twice", L"rule", REG_SZ, utf16(std::wstring(L"oldest\0\0", 8)), true},
        {"a NUL inside", L"rule", REG_SZ, utf16(std::wstring(L"oldest\0newest\0", 14))},
        {"a lone surrogate", L"rule", REG_SZ, utf16(std::wstring(L"old\xD800st\0", 7))},
        {"a reversed pair", L"rule", REG_SZ, utf16(std::wstring(L"\xDE00\xD83D\0", 3))},
        {"expandable", L"rule", REG_EXPAND_SZ, utf16(std::wstring(L"oldest\0", 7))},
        {"a list", L"rule", REG_MULTI_SZ, utf16(std::wstring(L"oldest\0\0", 8))},
        {"five megabytes", L"rule", REG_SZ, std::vector<BYTE>(5u << 20, 'a')},
        {"a text", L"prefer", REG_SZ, utf16(std::wstring(L"/a\0", 3))},
        {"a list without its end", L"prefer", REG_MULTI_SZ, utf16(std::wstring(L"/a\0/b", 5)), true},
        {"an empty list", L"prefer", REG_MULTI_SZ, {}, true},
        {"more after the end", L"prefer", REG_MULTI_SZ, utf16(std::wstring(L"/a\0\0/b\0\0", 8))},
        {"an odd-length list", L"prefer", REG_MULTI_SZ, {'/', 0, 'a', 0, 0}},
        {"a lone surrogate in a list", L"protect", REG_MULTI_SZ, utf16(std::wstring(L"/a\0/\xDC00\0\0", 7))},
        {"binary list", L"protect", REG_BINARY, utf16(std::wstring(L"/a\0\0", 4))},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        RegistrySettingsStore store(path_);
        ASSERT_TRUE(save_settings(store, changed()));
        put(c.name, c.type, c.data.empty() ? nullptr : c.data.data(), c.data.size());
        const LoadedSettings loaded = load_settings(store);
        const std::string key = narrow(c.name);
        DesktopSettings expected = changed();
        if (c.taken) {
            EXPECT_TRUE(loaded.ignored.empty()) << c.what;
            if (key == "threads")
                expected.threads = 30;
            if (key == "rule")
                expected.rule = KeepRule::oldest;
            if (key == "prefer")
                expected.prefer =
                    c.data.empty() ? std::vector<std::string>{} : std::vector<std::string>{"/a", "/b"};
        } else {
            EXPECT_EQ(loaded.ignored, std::vector<std::string>{key}) << c.what;
            vestrel::testing::reset_setting(expected, key);
        }
        EXPECT_EQ(loaded.settings, expected) << c.what;
    }
}

} // namespace
} // namespace vestrel::app::win32

// The browser control's document mode: the value for the running program's own name under the current
// user's FEATURE_BROWSER_EMULATION key, and no other change anywhere in HKEY_CURRENT_USER. The test program
// writes its own name, browser_emulation_win32_test.exe; it leaves the key as it found it.
#include "app/win32/browser_emulation.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::app::win32 {
namespace {

// The name this test program runs under; the first test checks that own_executable_name() reports
// it, and every fixture test writes or reads the value under it.
const std::wstring own_name = L"browser_emulation_win32_test.exe";

// Every key and value under HKEY_CURRENT_USER: "key\\" for a key, "key\\:name" for a value, with its type
// and bytes.
using Registry = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

// Adds to out an entry for the key at path and entries for all its values, then recurses into each
// subkey by its full path from parent. A key that cannot be opened for reading is skipped without
// error, and so are its subkeys. An empty path means HKEY_CURRENT_USER itself, recorded as "\\".
void read_tree(HKEY parent, const std::wstring& path, Registry& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    out[path + L"\\"] = {};
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD name_length = 16384, type = 0, size = static_cast<DWORD>(data.size());
        // name_length comes back without the terminator, which is why the map key is built from
        // the name and its length.
        LSTATUS rc = RegEnumValueW(key, i, name, &name_length, nullptr, &type, data.data(), &size);
        // The value was larger than the buffer: size now holds the needed length, so the buffer
        // grows and --i makes the loop retry the same index.
        if (rc == ERROR_MORE_DATA) {
            data.resize(size);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            break;
        out[path + L"\\:" + std::wstring(name, name_length)] = {
            type, {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)}};
    }
    // Subkey names are collected before any recursion so this key's handle can be closed first.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        // 256 code units hold the longest registry key name plus its terminator.
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children)
        read_tree(parent, path.empty() ? child : path + L"\\" + child, out);
}

// A full snapshot of HKEY_CURRENT_USER, used to prove that nothing else changed.
Registry current_user() {
    Registry r;
    read_tree(HKEY_CURRENT_USER, L"", r);
    return r;
}

// Answers the type and the first four bytes of the value. A value longer than a DWORD makes the
// query fail with ERROR_MORE_DATA, and the answer is then nullopt.
std::optional<std::pair<DWORD, DWORD>> read_value(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    return std::make_pair(type, value);
}

// What differs between two readings, as "+name", "-name" or "~name".
std::vector<std::wstring> changes(const Registry& before, const Registry& after) {
    std::vector<std::wstring> out;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end())
            out.push_back(L"+" + name);
        else if (it->second != entry)
            out.push_back(L"~" + name);
    }
    for (const auto& [name, entry] : before)
        if (!after.contains(name))
            out.push_back(L"-" + name);
    return out;
}

// Joins the names one per line, narrowing each wchar_t to char, so an empty list gives "" and the
// EXPECT_EQs print any differences.
std::string narrow(const std::vector<std::wstring>& names) {
    std::string out;
    for (const std::wstring& n : names)
        out += std::string(n.begin(), n.end()) + "\n";
    return out;
}

class BrowserEmulation : public ::testing::Test {
protected:
    void SetUp() override { start_ = current_user(); }
    // Leaves HKEY_CURRENT_USER as it was: the value gone, and the keys the test made.
    void TearDown() override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, own_name.c_str());
            RegCloseKey(key);
        }
        // The deeper key comes first because RegDeleteKeyW does not remove a key that still has
        // subkeys. A key that existed at SetUp is left in place.
        const std::wstring feature_control = L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl";
        for (const std::wstring& path : {std::wstring(browser_emulation_key), feature_control})
            if (!start_.contains(path + L"\\"))
                RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
        // After the cleanup, the whole tree must match the snapshot taken in SetUp.
        EXPECT_EQ(narrow(changes(start_, current_user())), "");
    }
    Registry start_;
};

TEST_F(BrowserEmulation, TheProgramAsksForTheCurrentModeUnderItsOwnName) {
    EXPECT_EQ(own_executable_name(), own_name);
    Registry before = current_user();
    ASSERT_TRUE(request_current_document_mode());
    EXPECT_EQ(read_value(own_name), std::make_pair(DWORD{REG_DWORD}, DWORD{11001}));

    // The value, and the keys on its way that were not there: nothing else.
    const std::wstring key(browser_emulation_key);
    // Only three additions are allowed: the value, its key and the FeatureControl key. Anything
    // else is kept and shows up in the failure.
    std::vector<std::wstring> expected;
    for (const std::wstring& c : changes(before, current_user()))
        if (c != L"+" + key + L"\\:" + own_name && c != L"+" + key + L"\\" &&
            c != L"+Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\")
            expected.push_back(c);
    EXPECT_EQ(narrow(expected), "");

    // Started again: the value is there, nothing is written.
    Registry set = current_user();
    // A second request with the DWORD already in place must leave every key and value byte for
    // byte the same.
    ASSERT_TRUE(request_current_document_mode());
    EXPECT_EQ(narrow(changes(set, current_user())), "");
}

TEST_F(BrowserEmulation, AnOlderModeOrAValueOfAnotherTypeIsReplaced) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // An older mode is seeded as a DWORD, and the request must overwrite it with 11001.
    DWORD ie7 = 7000;
    RegSetValueExW(key, own_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ie7), sizeof ie7);
    ASSERT_TRUE(request_current_document_mode());
    EXPECT_EQ(read_value(own_name), std::make_pair(DWORD{REG_DWORD}, DWORD{11001}));

    // The same digits stored as a 12-byte REG_SZ (the terminator included) must also be replaced
    // by the DWORD.
    const wchar_t text[] = L"11001";
    RegSetValueExW(key, own_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(key);
    ASSERT_TRUE(request_current_document_mode());
    EXPECT_EQ(read_value(own_name), std::make_pair(DWORD{REG_DWORD}, DWORD{11001}));
}

TEST_F(BrowserEmulation, OtherProgramsValuesStayAsTheyAre) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, browser_emulation_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    DWORD other = 10000;
    RegSetValueExW(key, L"other.exe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), sizeof other);
    ASSERT_TRUE(request_current_document_mode());
    EXPECT_EQ(read_value(L"other.exe"), std::make_pair(DWORD{REG_DWORD}, DWORD{10000}));
    // TearDown removes only own_name's value, so this test removes its own extra value.
    RegDeleteValueW(key, L"other.exe");
    RegCloseKey(key);
}

// A plain TEST with no fixture, so the only check on the registry is this before-and-after
// comparison.
TEST(BrowserEmulationName, NoNameWritesNothing) {
    Registry before = current_user();
    EXPECT_FALSE(request_current_document_mode(L""));
    EXPECT_EQ(narrow(changes(before, current_user())), "");
}

} // namespace
} // namespace vestrel::app::win32

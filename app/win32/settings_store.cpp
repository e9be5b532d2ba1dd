#include "app/win32/settings_store.h"

#include "text/utf8_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace vestrel::app::win32 {

namespace {

// UTF-8 to UTF-16, refusing what is not UTF-8: overlong forms, surrogates, code points past U+10FFFF, cut
// sequences (a store keeps texts as they are, or not at all). Decoded here: the system's check lets some
// of these through on some systems.
std::optional<std::wstring> exact_wide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t code = 0;
        const std::size_t length = utf8::decode(text, i, &code);
        if (length == 0)
            return std::nullopt;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return out;
}

// UTF-16 to UTF-8, refusing a lone surrogate (checked here: the system's flag for it is not everywhere).
std::optional<std::string> exact_narrow(const wchar_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    if (length == 0)
        return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

StoredValue other() {
    StoredValue v;
    v.type = StoredValue::Type::other;
    return v;
}

// A REG_SZ's data: one text, its terminating NULs dropped (a value written without one is taken as it is);
// a NUL inside it is damage.
StoredValue text_of(const std::vector<wchar_t>& data) {
    std::size_t length = data.size();
    while (length > 0 && data[length - 1] == L'\0')
        --length;
    if (std::wmemchr(data.data(), L'\0', length) != nullptr)
        return other();
    auto text = exact_narrow(data.data(), length);
    return text ? StoredValue::of(std::move(*text)) : other();
}

// A REG_MULTI_SZ's data: texts, each ended by a NUL, the list by an empty one. A missing last terminator is
// forgiven; anything after the list's end is damage.
StoredValue texts_of(const std::vector<wchar_t>& data) {
    std::vector<std::string> texts;
    std::size_t i = 0;
    while (i < data.size() && data[i] != L'\0') {
        std::size_t end = i;
        while (end < data.size() && data[end] != L'\0')
            ++end;
        auto text = exact_narrow(data.data() + i, end - i);
        if (!text)
            return other();
        texts.push_back(std::move(*text));
        i = end + 1;
    }
    for (; i < data.size(); ++i)
        if (data[i] != L'\0')
            return other();
    return StoredValue::of(std::move(texts));
}

StoredValue value_of(DWORD type, const std::vector<BYTE>& bytes) {
    switch (type) {
    case REG_DWORD: {
        if (bytes.size() != sizeof(DWORD))
            return other();
        DWORD n = 0;
        std::memcpy(&n, bytes.data(), sizeof n);
        return StoredValue::of(std::int64_t{n});
    }
    case REG_QWORD: {
        if (bytes.size() != sizeof(std::int64_t))
            return other();
        std::int64_t n = 0;
        std::memcpy(&n, bytes.data(), sizeof n);
        return StoredValue::of(n);
    }
    case REG_SZ:
    case REG_MULTI_SZ: {
        if (bytes.size() % sizeof(wchar_t) != 0)
            return other();
        std::vector<wchar_t> data(bytes.size() / sizeof(wchar_t));
        if (!data.empty())
            std::memcpy(data.data(), bytes.data(), bytes.size());
        return type == REG_SZ ? text_of(data) : texts_of(data);
    }
    default:
        // REG_EXPAND_SZ, REG_BINARY, REG_NONE, big-endian numbers...: never written by this store.
        return other();
    }
}

class Key {
public:
    ~Key() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

bool set(const std::wstring& path, const std::wstring& name, DWORD type, const void* data, std::size_t size) {
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

} // namespace

RegistrySettingsStore::RegistrySettingsStore(std::wstring key) : key_(std::move(key)) {}

std::optional<StoredValue> RegistrySettingsStore::read(const std::string& key) {
    const auto name = exact_wide(key);
    if (!name)
        return std::nullopt;
    Key opened;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // The size first; a value that grows between the two calls is asked for again, a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = REG_NONE, size = 0;
        LONG status = RegQueryValueExW(opened.get(), name->c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return std::nullopt;
        if (size > max_setting_bytes)
            return other();
        std::vector<BYTE> bytes(size);
        DWORD got = size;
        status = RegQueryValueExW(opened.get(), name->c_str(), nullptr, &type,
                                  bytes.empty() ? nullptr : bytes.data(), &got);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        bytes.resize(std::min<std::size_t>(got, bytes.size()));
        return value_of(type, bytes);
    }
    return std::nullopt;
}

bool RegistrySettingsStore::write(const std::string& key, const StoredValue& value) {
    const auto name = exact_wide(key);
    if (!name)
        return false;
    switch (value.type) {
    case StoredValue::Type::number: {
        if (value.number >= 0 && value.number <= 0xFFFFFFFFll) {
            const auto n = static_cast<DWORD>(value.number);
            return set(key_, *name, REG_DWORD, &n, sizeof n);
        }
        const std::int64_t n = value.number;
        return set(key_, *name, REG_QWORD, &n, sizeof n);
    }
    case StoredValue::Type::text: {
        const auto text = exact_wide(value.text);
        if (!text || text->find(L'\0') != std::wstring::npos)
            return false;
        return set(key_, *name, REG_SZ, text->c_str(), (text->size() + 1) * sizeof(wchar_t));
    }
    case StoredValue::Type::texts: {
        std::wstring data;
        for (const std::string& t : value.texts) {
            const auto text = exact_wide(t);
            if (!text || text->empty() || text->find(L'\0') != std::wstring::npos)
                return false;
            data += *text;
            data += L'\0';
        }
        data += L'\0'; // the list's end (an empty list is this one NUL)
        return set(key_, *name, REG_MULTI_SZ, data.data(), data.size() * sizeof(wchar_t));
    }
    case StoredValue::Type::other:
        break;
    }
    return false;
}

} // namespace vestrel::app::win32

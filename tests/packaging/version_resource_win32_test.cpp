// The version resources of the Windows programs, as Explorer's properties page reads them: the project's
// version in the texts and its numbers in the fixed part.
#include "vestrel_version.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// A path starting with "/" gets a drive prefix, so "/out/app.exe" becomes L"Z:/out/app.exe";
// widening byte by byte keeps only ASCII characters intact.
std::wstring windows_path(std::string path) {
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    return std::wstring(path.begin(), path.end());
}

struct VersionResource {
    std::vector<char> data;
    VS_FIXEDFILEINFO fixed{};

    // Looks up a named string in the 080404B0 string table of the loaded block; a missing or empty
    // value reads as "(none)".
    std::string text(const wchar_t* name) const {
        std::wstring query = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), query.c_str(), &value, &length) || length == 0)
            return "(none)";
        // The returned length counts the terminating null, so length - 1 drops it.
        std::wstring wide(static_cast<const wchar_t*>(value), length - 1);
        return std::string(wide.begin(), wide.end());
    }
};

// On any failure the result keeps empty data and a zeroed fixed part, which the test's emptiness
// check catches.
VersionResource read_version(const std::string& exe) {
    VersionResource r;
    std::wstring path = windows_path(exe);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0)
        return r;
    r.data.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, r.data.data()))
        return r;
    void* fixed = nullptr;
    UINT length = 0;
    // The fixed part is copied only when the root block is large enough to hold it.
    if (VerQueryValueW(r.data.data(), L"\\", &fixed, &length) && length >= sizeof(VS_FIXEDFILEINFO))
        r.fixed = *static_cast<VS_FIXEDFILEINFO*>(fixed);
    return r;
}

TEST(VersionResource, EachProgramShowsTheProjectVersion) {
    const WORD numbers[] = {VESTREL_VERSION_COMMAS};
    for (const char* exe : {VESTREL_GUI_EXE, VESTREL_CLI_EXE}) {
        SCOPED_TRACE(exe);
        VersionResource r = read_version(exe);
        ASSERT_FALSE(r.data.empty());
        EXPECT_EQ(r.text(L"ProductVersion"), VESTREL_VERSION);
        EXPECT_EQ(r.text(L"FileVersion"), VESTREL_VERSION);
        EXPECT_EQ(r.text(L"ProductName"), "Vestrel");
        // The macro lists the version numbers in order, so a version 1,2,3 packs 1 and 2 into the
        // high and low words of dwFileVersionMS and 3 into the high word of dwFileVersionLS.
        EXPECT_EQ(HIWORD(r.fixed.dwFileVersionMS), numbers[0]);
        EXPECT_EQ(LOWORD(r.fixed.dwFileVersionMS), numbers[1]);
        EXPECT_EQ(HIWORD(r.fixed.dwFileVersionLS), numbers[2]);
        EXPECT_EQ(HIWORD(r.fixed.dwProductVersionMS), numbers[0]);
    }
}

TEST(VersionResource, TheManifestNamesTheProjectVersion) {
    // Loaded as a data file, the program's resources can be read without running it.
    HMODULE exe = LoadLibraryExW(windows_path(VESTREL_GUI_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    // The locked resource carries no terminating null, so SizeofResource bounds the text.
    std::string text(static_cast<const char*>(LockResource(LoadResource(exe, manifest))),
                     SizeofResource(exe, manifest));
    EXPECT_NE(text.find("name=\"Vestrel.Gui\" version=\"" VESTREL_VERSION_QUAD "\""), std::string::npos)
        << text;
    FreeLibrary(exe);
}

} // namespace

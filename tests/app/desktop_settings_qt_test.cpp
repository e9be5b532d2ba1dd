// The settings store on Linux over a real QSettings file in a temporary XDG_CONFIG_HOME: values come back as
// they were written, and what a hand, another program or damage left in the file is passed over for its own
// setting alone.
#include "app/desktop_settings_qt.h"
#include "mock/memory_settings_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vestrel::app {

// Failures name the values.
void PrintTo(const StoredValue& value, std::ostream* out) {
    switch (value.type) {
    case StoredValue::Type::number:
        *out << "number " << value.number;
        break;
    case StoredValue::Type::text:
        *out << "text \"" << value.text << "\"";
        break;
    case StoredValue::Type::texts:
        *out << "texts {";
        for (const auto& text : value.texts)
            *out << " \"" << text << "\"";
        *out << " }";
        break;
    case StoredValue::Type::other:
        *out << "other";
        break;
    }
}

void PrintTo(const DesktopSettings& s, std::ostream* out) {
    *out << "threads " << s.threads << ", delay " << s.delay_ms << ", output " << s.output_duplicates
         << ", skip " << s.skip_errors << ", preview " << s.preview << ", rule "
         << (s.rule ? keep_rule_name(*s.rule) : std::string("-")) << ", prefer " << s.prefer.size()
         << ", protect " << s.protect.size() << ", verify " << s.verify << ", batch " << s.batch;
}

namespace {

namespace fs = std::filesystem;

// Every setting away from its default.
DesktopSettings changed() {
    return testing::changed_settings();
}

// changed() as the store writes it.
const char* const changed_general[][2] = {
    {"threads", "threads=48"},        {"delay", "delay=1200"},  {"output_duplicates", "output_duplicates=1"},
    {"skip_errors", "skip_errors=1"}, {"preview", "preview=1"}, {"rule", "rule=oldest"},
    {"verify", "verify=0"},           {"batch", "batch=25"},
};
const char* const changed_lists[][2] = {
    {"prefer", "[prefer]\n1\\value=/照片\n2\\value=/a b\nsize=2\n"},
    {"protect", "[protect]\n1\\value=/\nsize=1\n"},
};

// Each test with a config folder of its own, and HOME too, so nothing of the user's is read or written.
class QtSettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int made = 0;
        dir_ = fs::temp_directory_path() /
               ("vestrel-settings-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        keep("XDG_CONFIG_HOME");
        keep("HOME");
        setenv("HOME", (dir_ / "home").c_str(), 1);
        use_new_config_folder();
    }
    void TearDown() override {
        for (const auto& [name, value] : kept_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        fs::remove_all(dir_);
    }

    // QSettings keeps a file's values in the process and reads the file again only when its time or size
    // changed: a file written anew goes to a folder of its own.
    void use_new_config_folder() {
        config_ = dir_ / ("config-" + std::to_string(++folders_));
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    fs::path file() const { return config_ / "vestrel" / "vestrel.ini"; }
    void write_file(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string file_text() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    fs::path config_;
    int folders_ = 0;

private:
    void keep(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(QtSettingsStoreTest, SettingsGoToTheUsersConfigFolderAndComeBack) {
    QtSettingsStore store;
    EXPECT_EQ(store.file(), file().string());
    EXPECT_FALSE(fs::exists(file())) << "opening the store writes nothing";
    EXPECT_EQ(load_settings(store).settings, DesktopSettings());

    ASSERT_TRUE(save_settings(store, changed()));
    ASSERT_TRUE(fs::exists(file()));
    // A person can read and edit the file: numbers as digits, folders one per line.
    const std::string text = file_text();
    EXPECT_NE(text.find("threads=48"), std::string::npos) << text;
    EXPECT_NE(text.find("1\\value=/照片"), std::string::npos) << text;
    {
        QtSettingsStore again;
        const LoadedSettings loaded = load_settings(again);
        EXPECT_EQ(loaded.settings, changed());
        EXPECT_TRUE(loaded.ignored.empty());
        // Back to the defaults, over the changed ones: shorter lists leave no items behind.
        ASSERT_TRUE(save_settings(again, DesktopSettings()));
    }
    QtSettingsStore third;
    EXPECT_EQ(load_settings(third).settings, DesktopSettings());
    EXPECT_TRUE(load_settings(third).ignored.empty());
    EXPECT_EQ(file_text().find("/照片"), std::string::npos) << file_text();

    // Without XDG_CONFIG_HOME, and with one that is no absolute path: ~/.config.
    for (const char* config : {static_cast<const char*>(nullptr), "relative/config"}) {
        if (config)
            setenv("XDG_CONFIG_HOME", config, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(QtSettingsStore().file(), (dir_ / "home" / ".config" / "vestrel" / "vestrel.ini").string());
    }
}

TEST_F(QtSettingsStoreTest, EveryValueComesBackAsItWentIn) {
    using V = StoredValue;
    const std::vector<StoredValue> values = {
        V::of(std::int64_t{0}),
        V::of(std::int64_t{-1}),
        V::of(std::numeric_limits<std::int64_t>::min()),
        V::of(std::numeric_limits<std::int64_t>::max()),
        V::of((std::int64_t{1} << 32) + 20),
        V::of(std::string()),
        V::of(std::string("oldest")),
        // Texts that read as numbers stay texts.
        V::of(std::string("20")),
        V::of(std::string("-7")),
        V::of(std::string(" padded ")),
        V::of(std::string("a, b")),
        V::of(std::string("a;b=c#d")),
        V::of(std::string("[section]")),
        V::of(std::string("@x")),
        V::of(std::string("@ByteArray(x)")),
        V::of(std::string("line\r\nbreak\ttab")),
        V::of(std::string("nul\0in", 6)),
        V::of(std::string("\"quoted\" back\\slash")),
        V::of(std::string("中文/路径")),
        V::of(std::string("\xff\xfe not UTF-8")),
        V::of(std::string("a\xef\xbf\xbd")), // U+FFFD itself
        V::of(std::vector<std::string>{}),
        V::of(std::vector<std::string>{"one"}),
        V::of(std::vector<std::string>{""}),
        V::of(std::vector<std::string>{"", ""}),
        V::of(std::vector<std::string>{"a, b", "c"}),
        V::of(std::vector<std::string>{"20", "/照片", "\xff", "x\xef\xbf\xbd", "@y"}),
        V::of(std::vector<std::string>(300, "/目录/子目录")),
    };
    {
        QtSettingsStore store;
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE(store.write("k" + std::to_string(i), values[i])) << i;
        // Within the store as written, too.
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(store.read("k" + std::to_string(i)), values[i]) << i;
    }
    QtSettingsStore store;
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(store.read("k" + std::to_string(i)), values[i]) << i << "\n" << file_text();
    EXPECT_EQ(store.read("missing"), std::nullopt);

    // A key that changes type holds the new value alone.
    const std::vector<StoredValue> in_turn = {
        V::of(std::vector<std::string>{"/a", "/b"}), V::of(std::int64_t{5}),
        V::of(std::vector<std::string>{"/c"}),       V::of(std::string("text")),
        V::of(std::vector<std::string>{}),
    };
    for (const StoredValue& value : in_turn) {
        ASSERT_TRUE(store.write("turn", value));
        EXPECT_EQ(QtSettingsStore().read("turn"), value);
    }
}

// One key at a time, the file as written by hand: the other settings as stored, that one either taken
// (`apply` gives what it makes of the settings) or passed over and named.
TEST_F(QtSettingsStoreTest, WhatTheFileHoldsIsTakenOrPassedOverForItsOwnSettingAlone) {
    struct Case {
        const char* key;
        std::string line;    // under [General]; empty: none
        std::string section; // a section of its own; empty: none
        std::function<void(DesktopSettings&)> apply = nullptr;
    };
    using S = DesktopSettings&;
    const std::vector<Case> cases = {
        {"threads", "threads=abc", ""},
        {"threads", "threads=", ""},
        {"threads", "threads=99999999999999999999999", ""},
        {"threads", "threads=4294967316", ""}, // 20 once cut to 32 bits
        {"threads", "threads=-20", ""},
        {"threads", "threads=+30", ""},
        {"threads", "threads=0x1e", ""},
        {"threads", "threads=3e1", ""},
        {"threads", "threads=30.0", ""},
        {"threads", "threads=\xd9\xa3\xd9\xa0", ""}, // Arabic-Indic digits
        {"threads", "threads=\xff\xfe", ""},
        {"threads", "threads=30, 40", ""},
        {"threads", "threads=@Invalid()", ""},
        {"threads", "threads=@ByteArray(30)", ""}, // a text
        {"threads", "threads=@Point(30 0)", ""},
        // A number as QSettings writes one of another type is a number.
        {"threads", "threads=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1e)", "", [](S s) { s.threads = 30; }},
        {"threads", "threads = 30 ", "", [](S s) { s.threads = 30; }},
        {"threads", "threads=\"30\"", "", [](S s) { s.threads = 30; }},
        {"threads", "", "[threads]\n1\\value=30\nsize=1\n"},
        {"delay", "delay=600001", ""},
        {"delay", "delay=-1", ""},
        {"delay", "delay=0", "", [](S s) { s.delay_ms = 0; }},
        {"preview", "preview=true", ""},
        {"preview", "preview=2", ""},
        {"verify", "verify=\xc3", ""}, // cut short
        {"skip_errors", "skip_errors=@Rect(0 0 1 1)", ""},
        {"output_duplicates", "output_duplicates=0", "", [](S s) { s.output_duplicates = false; }},
        {"rule",
         "rule=old\xff"
         "est",
         ""},
        {"rule", "rule=oldest, newest", ""},
        {"rule", "rule=OLDEST", ""},
        {"rule", "rule=7", ""},
        {"rule", "rule=@ByteArray(deepest)", "", [](S s) { s.rule = KeepRule::deepest; }},
        {"rule", "rule=", "", [](S s) { s.rule.reset(); }},
        {"prefer", "", "[prefer]\nsize=0\n", [](S s) { s.prefer.clear(); }},
        {"prefer", "prefer=@Invalid()", "", [](S s) { s.prefer.clear(); }},
        {"prefer", "prefer=/x, /y", "",
         [](S s) {
             s.prefer = {"/x", "/y"};
         }},
        {"prefer", "prefer=/x", ""},
        {"prefer", "prefer=5", ""},
        {"prefer", "", "[prefer]\n1\\value=/a\nsize=abc\n"},
        {"prefer", "", "[prefer]\n1\\value=/a\nsize=-1\n"},
        {"prefer", "", "[prefer]\n1\\value=/a\nsize=99999999999\n"},
        {"prefer", "", "[prefer]\n1\\value=/a\nsize=2\n"},
        {"prefer", "", "[prefer]\n1\\value=/a\n"},
        {"prefer", "", "[prefer]\n1\\value=/a\xff\nsize=1\n"},
        {"prefer", "", "[prefer]\n1\\value=/a, /b\nsize=1\n"},
        {"prefer", "", "[prefer]\n1\\value=relative\nsize=1\n"},
        {"prefer", "", "[prefer]\n1\\value=@Rect(0 0 1 1)\nsize=1\n"},
        {"protect", "", "[protect]\n1\\value=/备份\n2\\value=/x\n3\\value=/y\nsize=2\n",
         [](S s) {
             s.protect = {"/备份", "/x"};
         }},
        {"protect", "", "[protect]\nsize=1\n1\\value=/ok\n2\\value=C:\\\\Users\nsize=2\n"},
        {"batch", "batch=1001", ""},
        {"batch", "batch=0", ""},
    };
    for (const Case& c : cases) {
        std::string text = "[General]\n";
        for (const auto& [key, line] : changed_general)
            if (key != std::string(c.key))
                text += std::string(line) + "\n";
        if (!c.line.empty())
            text += c.line + "\n";
        text += "\n";
        for (const auto& [key, section] : changed_lists)
            if (key != std::string(c.key))
                text += std::string(section) + "\n";
        text += c.section;
        use_new_config_folder();
        write_file(text);

        QtSettingsStore store;
        const LoadedSettings loaded = load_settings(store);
        DesktopSettings expected = changed();
        const std::string key = c.key;
        const std::string what = key + ": " + c.line + c.section;
        if (c.apply) {
            c.apply(expected);
            EXPECT_TRUE(loaded.ignored.empty()) << what;
        } else {
            vestrel::testing::reset_setting(expected, key);
            EXPECT_EQ(loaded.ignored, std::vector<std::string>{c.key}) << what;
        }
        EXPECT_EQ(loaded.settings, expected) << what;
    }
}

// A file that is no INI text: whatever reads of it is judged as above, nothing crashes, and the next save
// writes a sound file in its place.
TEST_F(QtSettingsStoreTest, AGarbledFileIsSurvivedAndWrittenAnew) {
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245 + 12345;
        noise += static_cast<char>((seed >> 16) & 0xFF);
    }
    const std::vector<std::string> files = {
        noise,
        "[General\nthreads=30\n",
        "[General]\nthreads=\"30\nprefer=\"/a, /b\n",
        std::string("\0\0\0\0[General]\0threads=30\0", 26),
        "[General]\n" + std::string(100000, '=') + "\n",
        "[prefer]\nsize=2\n1\\value=/a\n1\\value=/b\n2\\value\n",
    };
    for (const std::string& text : files) {
        use_new_config_folder();
        write_file(text);
        {
            QtSettingsStore store;
            const LoadedSettings loaded = load_settings(store);
            // Nothing out of its range, whatever was read.
            EXPECT_GE(loaded.settings.threads, min_threads);
            EXPECT_LE(loaded.settings.threads, max_threads);
            EXPECT_LE(loaded.settings.prefer.size(), max_folders);
            EXPECT_TRUE(save_settings(store, changed()));
        }
        QtSettingsStore store;
        const LoadedSettings loaded = load_settings(store);
        EXPECT_EQ(loaded.settings, changed());
        EXPECT_TRUE(loaded.ignored.empty());
    }
}

// A config folder that cannot be made: every write says so, nothing crashes.
TEST_F(QtSettingsStoreTest, AFolderThatCannotBeWrittenRefusesTheWrites) {
    const fs::path blocker = dir_ / "not-a-folder";
    std::ofstream(blocker) << "a file";
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    QtSettingsStore store;
    EXPECT_FALSE(save_settings(store, changed()));
    EXPECT_FALSE(fs::exists(blocker / "vestrel"));
}

} // namespace
} // namespace vestrel::app

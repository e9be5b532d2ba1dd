// The desktop program's remembered settings: they come back as saved, and a stored value that is missing, of
// another type or out of range leaves its own setting at the default and every other setting as stored.
#include "app/desktop_settings.h"
#include "mock/memory_settings_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vestrel::app {
namespace {

using testing::MemorySettingsStore;

// Every setting away from its default.
DesktopSettings changed() {
    return testing::changed_settings();
}

TEST(DesktopSettings, AnEmptyStoreGivesTheDefaults) {
    MemorySettingsStore store;
    const LoadedSettings loaded = load_settings(store);
    EXPECT_EQ(loaded.settings, DesktopSettings());
    EXPECT_TRUE(loaded.ignored.empty());
    EXPECT_EQ(loaded.settings.threads, 20);
    EXPECT_EQ(loaded.settings.delay_ms, 500);
    EXPECT_FALSE(loaded.settings.preview);
    EXPECT_TRUE(loaded.settings.verify);
}

TEST(DesktopSettings, SavedSettingsComeBack) {
    for (const DesktopSettings& saved : {changed(), DesktopSettings()}) {
        MemorySettingsStore store;
        ASSERT_TRUE(save_settings(store, saved));
        const LoadedSettings loaded = load_settings(store);
        EXPECT_EQ(loaded.settings, saved);
        EXPECT_TRUE(loaded.ignored.empty());
    }
    // Every rule by its name.
    for (KeepRule rule : {KeepRule::oldest, KeepRule::newest, KeepRule::shortest_path, KeepRule::longest_path,
                          KeepRule::shallowest, KeepRule::deepest, KeepRule::name}) {
        MemorySettingsStore store;
        DesktopSettings saved;
        saved.rule = rule;
        save_settings(store, saved);
        EXPECT_EQ(load_settings(store).settings.rule, rule) << keep_rule_name(rule);
    }
}

// A store that refuses one key still takes the others, and says it failed.
TEST(DesktopSettings, ARefusedWriteIsReportedAndTheRestWritten) {
    MemorySettingsStore store;
    store.refused = {"threads"};
    EXPECT_FALSE(save_settings(store, changed()));
    DesktopSettings expected = changed();
    expected.threads = DesktopSettings().threads;
    EXPECT_EQ(load_settings(store).settings, expected);
}

// One key at a time over a store that holds changed(): either the value is taken (`apply` gives the setting
// it should make) or it is ignored, the setting going back to its default and no other setting moving.
TEST(DesktopSettings, EachStoredValueIsTakenOrIgnoredOnItsOwn) {
    using V = StoredValue;
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::int64_t wraps_to_20 = (std::int64_t{1} << 32) + 20; // 20 once cut to 32 bits
    struct Case {
        const char* key;
        StoredValue value;
        // Null: ignored. Otherwise what the value makes of the settings.
        std::function<void(DesktopSettings&)> apply;
    };
    auto with = [](auto edit) { return std::function<void(DesktopSettings&)>(edit); };
    StoredValue other; // a value the store holds but cannot read as a number, text or texts
    other.type = StoredValue::Type::other;
    const std::vector<Case> cases = {
        {"threads", V::of(std::int64_t{10}), with([](DesktopSettings& s) { s.threads = 10; })},
        {"threads", V::of(std::int64_t{256}), with([](DesktopSettings& s) { s.threads = 256; })},
        {"threads", V::of(std::int64_t{9}), nullptr},
        {"threads", V::of(std::int64_t{257}), nullptr},
        {"threads", V::of(std::int64_t{-20}), nullptr},
        {"threads", V::of(big), nullptr},
        {"threads", V::of(wraps_to_20), nullptr},
        {"threads", V::of(std::string("20")), nullptr},
        {"threads", V::of(std::vector<std::string>{"20"}), nullptr},
        {"threads", other, nullptr},
        {"delay", V::of(std::int64_t{0}), with([](DesktopSettings& s) { s.delay_ms = 0; })},
        {"delay", V::of(std::int64_t{600000}), with([](DesktopSettings& s) { s.delay_ms = 600000; })},
        {"delay", V::of(std::int64_t{600001}), nullptr},
        {"delay", V::of(std::int64_t{-1}), nullptr},
        {"delay", V::of(std::string("500")), nullptr},
        {"output_duplicates", V::of(std::int64_t{0}),
         with([](DesktopSettings& s) { s.output_duplicates = false; })},
        {"output_duplicates", V::of(std::int64_t{2}), nullptr},
        {"skip_errors", V::of(std::int64_t{-1}), nullptr},
        {"skip_errors", V::of(std::string("true")), nullptr},
        {"preview", V::of((std::int64_t{1} << 32) + 1), nullptr},
        {"preview", V::of(std::int64_t{0}), with([](DesktopSettings& s) { s.preview = false; })},
        {"verify", V::of(std::int64_t{1}), with([](DesktopSettings& s) { s.verify = true; })},
        {"verify", V::of(std::string("")), nullptr},
        {"rule", V::of(std::string("")), with([](DesktopSettings& s) { s.rule.reset(); })},
        {"rule", V::of(std::string("deepest")), with([](DesktopSettings& s) { s.rule = KeepRule::deepest; })},
        {"rule", V::of(std::string("OLDEST")), nullptr},
        {"rule", V::of(std::string("oldest,newest")), nullptr},
        {"rule", V::of(std::string("oldest,")), nullptr},
        {"rule", V::of(std::string(100000, 'x')), nullptr},
        {"rule", V::of(std::int64_t{1}), nullptr},
        {"rule", V::of(std::vector<std::string>{"oldest"}), nullptr},
        {"rule", other, nullptr},
        {"prefer", V::of(std::vector<std::string>{}), with([](DesktopSettings& s) { s.prefer.clear(); })},
        {"prefer", V::of(std::vector<std::string>{"/a//b/", "/a/b", "/c"}), with([](DesktopSettings& s) {
             s.prefer = {"/a/b", "/c"};
         })},
        {"prefer", V::of(std::string("/a")), nullptr},
        {"prefer", V::of(std::vector<std::string>{"/a", ""}), nullptr},
        {"prefer", V::of(std::vector<std::string>{"relative/a"}), nullptr},
        {"prefer", V::of(std::vector<std::string>{"/a\nb"}), nullptr},
        {"prefer", V::of(std::vector<std::string>{"/a\xc2\x85"}), nullptr}, // a C1 control
        {"prefer", V::of(std::vector<std::string>{"/\xff"}), nullptr},
        {"prefer", V::of(std::vector<std::string>{"/\xc0\xaf"}), nullptr},     // an overlong "/"
        {"prefer", V::of(std::vector<std::string>{"/\xed\xa0\x80"}), nullptr}, // a surrogate
        {"prefer", V::of(std::vector<std::string>{"/\xe7\x85"}), nullptr},     // cut short
        {"prefer", V::of(std::vector<std::string>{"/" + std::string(max_folder_bytes, 'a')}), nullptr},
        {"prefer", V::of(std::vector<std::string>(max_folders + 1, "/a")), nullptr},
        {"protect", V::of(std::vector<std::string>{"/备份", "/x\xe2\x80\xae"}), with([](DesktopSettings& s) {
             s.protect = {"/备份", "/x\xe2\x80\xae"};
         })},
        {"protect", V::of(std::int64_t{0}), nullptr},
        {"protect", other, nullptr},
        {"verify", other, nullptr},
        {"protect", V::of(std::vector<std::string>{"/ok", "C:\\Users"}), nullptr},
        {"batch", V::of(std::int64_t{1000}), with([](DesktopSettings& s) { s.batch = 1000; })},
        {"batch", V::of(std::int64_t{0}), nullptr},
        {"batch", V::of(std::int64_t{1001}), nullptr},
    };
    for (const auto& c : cases) {
        MemorySettingsStore store;
        ASSERT_TRUE(save_settings(store, changed()));
        store.values[c.key] = c.value;
        const LoadedSettings loaded = load_settings(store);
        DesktopSettings expected = changed();
        if (c.apply) {
            c.apply(expected);
            EXPECT_TRUE(loaded.ignored.empty()) << c.key << " " << c.value.text << c.value.number;
        } else {
            // Back to the default for that setting alone.
            const std::string key = c.key;
            vestrel::testing::reset_setting(expected, key);
            EXPECT_EQ(loaded.ignored, std::vector<std::string>{c.key}) << c.key << " " << c.value.number;
        }
        EXPECT_EQ(loaded.settings, expected) << c.key << " " << c.value.text << c.value.number;
    }
}

} // namespace
} // namespace vestrel::app

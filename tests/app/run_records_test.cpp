// Each desktop run's record folder: made with its journal and report, the newest kept_runs kept and nothing
// else touched, one folder per run even within a second, and a folder that cannot be had is a message, never
// a crash.
#include "app/run_records.h"
#include "engine/files.h"
#include "engine/journal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vestrel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

fs::path path_of(const std::string& utf8) {
    // Builds the path from the bytes as UTF-8 through std::u8string, so non-ASCII names are not
    // read in the platform's narrow encoding; text_of below is its inverse.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A local time, as the folder's name shows it.
Clock::time_point local(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Letting mktime decide on daylight saving keeps the wall-clock fields as given, so
    // local(2026, 12, 13, 14, 37, 24) is expected to name a folder "20261213-143724" in any
    // season.
    parts.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&parts));
}

std::string file_text(const fs::path& path) {
    // Binary mode keeps the bytes exact, so newline counts and the byte-for-byte comparison with
    // the expected report are not changed by text-mode translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // Only the last component of each entry is kept, and the set makes comparisons ignore the
    // order the directory listing returns.
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(text_of(entry.path().filename()));
    return names;
}

// A folder of its own under the temporary folder, removed at the end.
class RunRecords : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name give each test a folder no other process or test
        // shares.
        top_ = fs::temp_directory_path() /
               ("vestrel-runs-" + std::to_string(process_id()) + "-" + std::string(test->name()));
        // Clears anything left by an earlier process that had the same id before the folder is
        // made afresh.
        fs::remove_all(top_);
        fs::create_directories(top_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The write-rights test leaves runs without the write right, and remove_all could not
        // delete inside it; the error_code forms keep a missing folder from throwing during
        // teardown.
        fs::permissions(top_ / "runs", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(top_, ignored);
    }
    // The runs folder every test but the first uses lies directly under the test's own folder, so
    // names_in(top_ / "runs") sees all of its runs.
    std::string runs() const { return text_of(top_ / "runs"); }

    // Opens a record, which must succeed.
    std::string open(const std::string& runs_folder, Clock::time_point start) const {
        std::string message;
        const auto record = RunRecord::open(runs_folder, start, message);
        // EXPECT rather than ASSERT because ASSERT needs a void function; on failure the message
        // is shown and an empty string is returned.
        EXPECT_TRUE(record.has_value()) << message;
        return record ? record->folder() : std::string();
    }

    fs::path top_;
};

// A run that deleted one copy of two.
void finish(ScanState& state) {
    // Counts of 2 files and 1 deleted match the lists, so the report's counts.deleted reads 1 as
    // the first test checks.
    state.file_list = {{"m1", "/a/x.txt", ""}, {"m1", "/b/x.txt", ""}};
    state.duplicate_list = {"/b/x.txt"};
    state.duplicate_details = {{1, 0, DeleteOutcome::deleted, {}}};
    state.file_count = 2;
    state.deleted_count = 1;
}

TEST_F(RunRecords, AFolderIsMadeAndItsJournalAndReportAreWritten) {
    // The runs folder and its parent do not exist yet.
    const std::string runs_folder = text_of(top_ / "data" / "runs");
    std::string message;
    const auto record = RunRecord::open(runs_folder, local(2026, 12, 13, 14, 37, 24), message);
    ASSERT_TRUE(record.has_value()) << message;
    // The folder name is the start's local time as YYYYMMDD-HHMMSS, with no suffix for the first
    // run in that second.
    EXPECT_EQ(path_of(record->folder()), top_ / "data" / "runs" / "20261213-143724");
    EXPECT_TRUE(fs::is_directory(path_of(record->folder())));
#ifndef _WIN32
    // The record lists the account's files: the user's alone.
    EXPECT_EQ(fs::status(path_of(record->folder())).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    {
        Journal journal;
        // open_journal hands back a FILE* for the journal, or nullptr with a message, as the
        // journal-in-the-way test checks.
        std::FILE* file = record->open_journal(message);
        ASSERT_NE(file, nullptr) << message;
        journal.attach(file);
        journal.record("/b/x.txt", "7", "m1", "/a/x.txt", DeleteOutcome::deleted, {}, 1);
    }
    {
        // Appended to, as the command-line client's journal is.
        Journal journal;
        // Opening the journal a second time appends to it, so after both blocks it holds two
        // lines, one per record.
        journal.attach(record->open_journal(message));
        journal.record("/c/y.txt", "", "m2", "/a/y.txt", DeleteOutcome::failed, "errno 12", 2);
    }
    const std::string journal = file_text(path_of(record->journal_path()));
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2) << journal;
    EXPECT_NE(journal.find("\"/b/x.txt\""), std::string::npos);
    EXPECT_NE(journal.find("\"/c/y.txt\""), std::string::npos);

    ReportSettings settings;
    settings.origin = "http://127.0.0.1:9";
    settings.threads = 20;
    settings.delay_ms = 500;
    ScanState state;
    finish(state);
    ASSERT_TRUE(record->write_report(settings, state, RunOutcome::finished, 2.5, message)) << message;
    std::string expected;
    // The same report is written into memory through write_report_json; the file write_report
    // makes must equal it byte for byte.
    ChunkWriter out([&](std::string_view text) {
        expected.append(text);
        return true;
    });
    write_report_json(out, settings, state, RunOutcome::finished, 2.5);
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(file_text(path_of(record->report_path())), expected);
    const auto report = nlohmann::json::parse(expected);
    EXPECT_EQ(report["origin"], "http://127.0.0.1:9");
    EXPECT_EQ(report["counts"]["deleted"], 1);
    // Finding only the two final names shows that any temporary file used while writing was
    // renamed or removed.
    EXPECT_EQ(names_in(path_of(record->folder())), (std::set<std::string>{"journal.jsonl", "report.json"}))
        << "no temporary file is left behind";
}

TEST_F(RunRecords, TheNewestRunsStayAndNothingElseIsTouched) {
    fs::create_directories(top_ / "runs" / "notes");
    std::ofstream(top_ / "runs" / "notes" / "mine.txt") << "mine";
    // The user's own files in the runs folder must survive pruning untouched.
    std::ofstream(top_ / "runs" / "readme.txt") << "mine";
    // Names a run folder could have, but not folders, or not quite the name.
    std::ofstream(top_ / "runs" / "20000101-000000") << "a file";
    // Each name differs from a run name by its digit count, separator or suffix form ("-1", "-",
    // "-01", a trailing letter), and the test expects all of them to survive, so none is counted
    // as a run.
    const std::vector<std::string> near_names = {
        "20000101-00000",     "20000101_000000",  "20000101-000000-1", "20000101-000000-",
        "20000101-000000-01", "20000101-000000x", "2000010a-000000"};
    for (const auto& name : near_names)
        fs::create_directory(top_ / "runs" / name);

    // 25 runs a few hours apart, over a change of day, month and year: names sort as times do.
    std::vector<std::string> folders;
    const Clock::time_point first = local(2026, 12, 31, 13, 5, 9);
    for (int run = 0; run < 25; ++run) {
        // Three hours apart from 13:05:09 on 2026-12-31: run 4 is 12 hours on, 01:05:09 on
        // 2027-01-01, which crosses the day, month and year.
        folders.push_back(open(runs(), first + std::chrono::hours(3) * run));
        // A run leaves its files in its folder; the folder goes whole.
        std::ofstream(path_of(folders.back()) / "report.json") << "{}";
    }
    EXPECT_EQ(text_of(path_of(folders.front()).filename()), "20261231-130509");
    EXPECT_EQ(text_of(path_of(folders[4]).filename()), "20270101-010509");

    std::set<std::string> expected = {"notes", "readme.txt", "20000101-000000"};
    expected.insert(near_names.begin(), near_names.end());
    // Only the last kept_runs of the 25 run folders remain, beside every non-run entry.
    for (std::size_t run = 25 - kept_runs; run < 25; ++run)
        expected.insert(text_of(path_of(folders[run]).filename()));
    EXPECT_EQ(names_in(top_ / "runs"), expected);
    EXPECT_EQ(file_text(top_ / "runs" / "notes" / "mine.txt"), "mine");
    EXPECT_EQ(file_text(top_ / "runs" / "20000101-000000"), "a file");
}

TEST_F(RunRecords, RunsInOneSecondEachGetAFolderAndTheNewestStay) {
    const Clock::time_point start = local(2026, 12, 13, 14, 37, 24);
    std::vector<std::string> names;
    // All 25 starts fall in the same second, so the first takes the bare name and run n takes the
    // suffix "-n", running from "-2" up to "-25".
    for (int run = 0; run < 25; ++run)
        names.push_back(text_of(path_of(open(runs(), start)).filename()));
    EXPECT_EQ(names[0], "20261213-143724");
    EXPECT_EQ(names[1], "20261213-143724-2");
    EXPECT_EQ(names[24], "20261213-143724-25");
    // The newest are those with the highest numbers ("-10" after "-9"), whatever the names' order as texts.
    const std::set<std::string> kept(names.begin() + (25 - kept_runs), names.end());
    EXPECT_EQ(names_in(top_ / "runs"), kept);
}

TEST_F(RunRecords, ARunDatedBeforeTheOthersKeepsItsFolder) {
    // A clock set back: the new run's name is the oldest, yet its record stays, and kept_runs in all.
    for (int run = 0; run < 25; ++run)
        open(runs(), local(2030, 1, 1, 0, 0, 0) + std::chrono::minutes(run));
    // This start is years before the others, so by name it is the oldest, yet the test expects it
    // kept and the count still at kept_runs.
    const std::string folder = open(runs(), local(2026, 1, 1, 0, 0, 0));
    EXPECT_TRUE(fs::is_directory(path_of(folder)));
    const auto names = names_in(top_ / "runs");
    EXPECT_EQ(names.size(), kept_runs);
    EXPECT_TRUE(names.count("20260101-000000"));
    EXPECT_TRUE(names.count("20300101-002400"));
    // The sixth 2030 run is among those pruned to make room while the run just made stays.
    EXPECT_FALSE(names.count("20300101-000500"));
}

TEST_F(RunRecords, AFolderThatCannotBeHadIsAMessage) {
    const Clock::time_point start = local(2026, 12, 13, 14, 37, 24);
    std::ofstream(top_ / "a file") << "x";
    struct Case {
        const char* what;
        std::string runs_folder;
    };
    // The cases are an empty path, a path that is a file, and a path that goes through a file.
    const Case cases[] = {
        {"no runs folder on this system", ""},
        {"a file where the runs folder goes", text_of(top_ / "a file")},
        {"a file in the runs folder's path", text_of(top_ / "a file" / "runs")},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_FALSE(RunRecord::open(c.runs_folder, start, message).has_value()) << c.what;
        EXPECT_FALSE(message.empty()) << c.what;
        // The message is expected on one line and, when a path was given, to name it.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        if (!c.runs_folder.empty()) {
            EXPECT_NE(message.find(c.runs_folder), std::string::npos) << message;
        }
    }
    // The file in the way is neither replaced nor changed.
    EXPECT_EQ(file_text(top_ / "a file"), "x");

    // A file under the run folder's own name is passed over like a folder of an earlier run.
    fs::create_directories(top_ / "runs");
    std::ofstream(top_ / "runs" / "20261213-143724") << "x";
    // Because the bare name is taken by a file, the run moves on to the "-2" suffix and leaves
    // that file as it was.
    EXPECT_EQ(path_of(open(runs(), start)).filename(), "20261213-143724-2");
    EXPECT_EQ(file_text(top_ / "runs" / "20261213-143724"), "x");
}

TEST_F(RunRecords, FilesInTheWayOfTheJournalAndTheReportAreMessages) {
    std::string message;
    const auto record = RunRecord::open(runs(), Clock::now(), message);
    ASSERT_TRUE(record.has_value()) << message;
    // Folders under the journal's and report's names make both writes fail.
    fs::create_directory(path_of(record->journal_path()));
    fs::create_directory(path_of(record->report_path()));
    EXPECT_EQ(record->open_journal(message), nullptr);
    EXPECT_NE(message.find(record->journal_path()), std::string::npos) << message;
    message.clear();
    ScanState state;
    finish(state);
    // An empty ReportSettings is enough here, because the failure comes from the folder sitting at
    // report.json.
    EXPECT_FALSE(record->write_report({}, state, RunOutcome::finished, 1, message));
    EXPECT_FALSE(message.empty());
    // The blocking folders stay as they were and no temporary file is left beside them.
    EXPECT_EQ(names_in(path_of(record->folder())), (std::set<std::string>{"journal.jsonl", "report.json"}));
}

#ifndef _WIN32
TEST_F(RunRecords, AFolderWithoutTheRightToWriteIsAMessage) {
    fs::create_directories(top_ / "runs");
    // Read and search rights only, so no entry can be made in the folder.
    fs::permissions(top_ / "runs", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // A process whose writes ignore folder rights can make the probe, and the test cannot fail for
    // it, so it is skipped.
    if (std::FILE* probe = std::fopen(text_of(top_ / "runs" / "probe").c_str(), "w")) {
        std::fclose(probe);
        GTEST_SKIP() << "this user writes through the folder's rights (root)";
    }
    std::string message;
    EXPECT_FALSE(RunRecord::open(runs(), Clock::now(), message).has_value());
    EXPECT_NE(message.find(runs()), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}
#endif

TEST_F(RunRecords, APathBeyondAsciiIsUsedAsItIs) {
    // The path's last two components are non-ASCII UTF-8 bytes, and open must make them without
    // conversion.
    const std::string runs_folder = text_of(top_) +
                                    "/数据 donn\xC3\xA9"
                                    "es/\xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA\xD0\xB8";
    std::string message;
    const auto record = RunRecord::open(runs_folder, local(2026, 12, 13, 14, 37, 24), message);
    ASSERT_TRUE(record.has_value()) << message;
    // Each component goes through path_of, so the check uses the same UTF-8 reading as open.
    EXPECT_TRUE(fs::is_directory(top_ /
                                 path_of("数据 donn\xC3\xA9"
                                         "es") /
                                 path_of("\xD0\xB7\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA\xD0\xB8") /
                                 "20261213-143724"));
    {
        Journal journal;
        journal.attach(record->open_journal(message));
        ASSERT_TRUE(journal.is_open()) << message;
        // A non-ASCII path in the record must reach the journal as the same UTF-8 text, which the
        // search below finds.
        journal.record("/文件.txt", "1", "m", "/保留.txt", DeleteOutcome::deleted, {}, 1);
    }
    ScanState state;
    finish(state);
    ASSERT_TRUE(record->write_report({}, state, RunOutcome::finished, 1, message)) << message;
    EXPECT_NE(file_text(path_of(record->journal_path())).find("/文件.txt"), std::string::npos);
    EXPECT_FALSE(file_text(path_of(record->report_path())).empty());
    EXPECT_EQ(names_in(path_of(record->folder())), (std::set<std::string>{"journal.jsonl", "report.json"}));
}

} // namespace
} // namespace vestrel::app

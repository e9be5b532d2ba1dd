#include "app/run_records.h"

#include "engine/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vestrel::app {

namespace {

namespace fs = std::filesystem;

// UTF-8 texts become paths here, at the file system's edge (UTF-16 on Windows).
fs::path path_of(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Why a file system call failed, in words. The portable errno texts only: a system's own message may be in
// the user's code page rather than UTF-8.
std::string reason(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category())
        return condition.message();
    return "error " + std::to_string(error.value());
}

// The run folder names' order: by time, then by suffix as a number ("-10" after "-9").
struct RunName {
    std::string time;         // "20261213-143724"
    unsigned long suffix = 1; // none: 1
    bool operator<(const RunName& other) const {
        return time != other.time ? time < other.time : suffix < other.suffix;
    }
};

constexpr std::size_t time_length = 15; // "20261213-143724"
constexpr std::size_t max_suffix_digits = 4;
constexpr unsigned long max_suffix = 9999;

// The parts of a run folder's name, from the file system's own characters (wide on Windows): nothing when
// the name is not one.
template <typename Char>
std::optional<RunName> parse_run_name(std::basic_string_view<Char> name) {
    const auto digit = [](Char c) { return c >= Char('0') && c <= Char('9'); };
    if (name.size() < time_length)
        return std::nullopt;
    RunName out;
    for (std::size_t i = 0; i < time_length; ++i) {
        const bool ok = i == 8 ? name[i] == Char('-') : digit(name[i]);
        if (!ok)
            return std::nullopt;
        out.time += static_cast<char>(name[i]);
    }
    if (name.size() == time_length)
        return out;
    const auto suffix = name.substr(time_length + 1);
    if (name[time_length] != Char('-') || suffix.empty() || suffix.size() > max_suffix_digits ||
        suffix[0] == Char('0') || !std::all_of(suffix.begin(), suffix.end(), digit))
        return std::nullopt;
    out.suffix = 0;
    for (const Char c : suffix)
        out.suffix = out.suffix * 10 + static_cast<unsigned long>(c - Char('0'));
    if (out.suffix < 2)
        return std::nullopt;
    return out;
}

// The highest suffix a name of a run started at `time` has in `runs` (whatever it names: a folder or not),
// 0 for none.
unsigned long last_suffix(const fs::path& runs, const std::string& time) {
    unsigned long last = 0;
    std::error_code error;
    fs::directory_iterator entries(runs, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path filename = entries->path().filename();
        const auto& native = filename.native();
        const auto name = parse_run_name(std::basic_string_view(native.data(), native.size()));
        if (name && name->time == time)
            last = std::max(last, name->suffix);
    }
    return last;
}

// Removes the oldest run folders so that `keep` of them stay besides `current` (the run's own, which stays
// whatever its name says: a clock set back must not cost the run its record). Anything else in the folder
// (files, links, folders of other names) is left alone; a folder that cannot be removed stays.
void remove_old_runs(const fs::path& runs, const fs::path& current, std::size_t keep) {
    std::error_code error;
    std::vector<std::pair<RunName, fs::path>> found;
    fs::directory_iterator entries(runs, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        const fs::path filename = path.filename();
        const auto& native = filename.native();
        const auto name = parse_run_name(std::basic_string_view(native.data(), native.size()));
        std::error_code kind_error;
        if (!name || filename == current.filename() ||
            !fs::is_directory(fs::symlink_status(path, kind_error)))
            continue;
        found.emplace_back(*name, path);
    }
    if (found.size() <= keep)
        return;
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    for (std::size_t i = keep; i < found.size(); ++i) {
        std::error_code remove_error;
        fs::remove_all(found[i].second, remove_error);
    }
}

} // namespace

std::string run_folder_name(std::chrono::system_clock::time_point start) {
    const std::time_t time = std::chrono::system_clock::to_time_t(start);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &time);
#else
    localtime_r(&time, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

bool is_run_folder_name(std::string_view name) {
    return parse_run_name(name).has_value();
}

std::optional<RunRecord> RunRecord::open(const std::string& runs_folder,
                                         std::chrono::system_clock::time_point start, std::string& message) {
    if (runs_folder.empty()) {
        message = "no folder for run records on this system";
        return std::nullopt;
    }
    try {
        const fs::path runs = path_of(runs_folder);
        std::error_code error;
        fs::create_directories(runs, error);
        if (error) {
            message = "cannot create the runs folder " + runs_folder + ": " + reason(error);
            return std::nullopt;
        }
        const std::string base = run_folder_name(start);
        // After the last of the second's runs, not in a gap an old one left: names sort as runs started.
        for (unsigned long suffix = last_suffix(runs, base) + 1; suffix <= max_suffix; ++suffix) {
            const fs::path folder = runs / path_of(suffix == 1 ? base : base + "-" + std::to_string(suffix));
            if (fs::create_directory(folder, error)) {
                // The record names every file of the account: the user's own to read.
                std::error_code ignored;
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
                remove_old_runs(runs, folder, kept_runs - 1);
                return RunRecord(text_of(folder));
            }
            // Taken (by an earlier run in the same second, or by something else of that name): the next.
            std::error_code kind_error;
            if (error && !fs::exists(fs::symlink_status(folder, kind_error))) {
                message = "cannot create a run folder in " + runs_folder + ": " + reason(error);
                return std::nullopt;
            }
        }
        message = "cannot create a run folder in " + runs_folder + ": every name for " + base + " is taken";
    } catch (const std::exception& e) {
        // A name the file system cannot take (not UTF-8, too long for the platform), or no memory.
        message = "cannot create a run folder in " + runs_folder + ": " + e.what();
    }
    return std::nullopt;
}

std::string RunRecord::journal_path() const {
    return text_of(path_of(folder_) / "journal.jsonl");
}

std::string RunRecord::report_path() const {
    return text_of(path_of(folder_) / "report.json");
}

std::FILE* RunRecord::open_journal(std::string& message) const {
    const std::string path = journal_path();
    errno = 0;
    std::FILE* file = open_file(path, "ab");
    if (file == nullptr)
        message = "cannot open the journal " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return file;
}

bool RunRecord::write_report(const ReportSettings& settings, const ScanState& state, RunOutcome outcome,
                             double seconds, std::string& message) const {
    return vestrel::write_report(report_path(), settings, state, outcome, seconds, message);
}

} // namespace vestrel::app

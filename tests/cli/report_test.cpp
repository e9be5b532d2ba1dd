// The streamed report and dry-run list: byte for byte the texts the whole-value builder gave, in chunks.
#include "report_dom.h"

#include "cli/console.h"
#include "cli/report.h"
#include "engine/files.h"
#include "text/text_escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vestrel::cli {
namespace {

namespace fs = std::filesystem;

struct Fixture {
    const char* name = "";
    ScanState state;
    RunSettings settings;
    RunOutcome outcome = RunOutcome::finished;
    double seconds = 0;
};

// A duplicate and its kept copy stand in the file list, as the finder leaves them; one kept path is one
// entry there.
void add(ScanState& state, std::string path, const std::string& md5, std::string kept, DeleteOutcome outcome,
         std::string failure = {}) {
    static std::map<const ScanState*, std::map<std::string, std::size_t>> kept_entries;
    auto& entries = kept_entries[&state];
    auto found = entries.find(kept);
    if (found == entries.end()) {
        state.file_list.push_back({md5, kept, ""});
        found = entries.emplace(kept, state.file_list.size() - 1).first;
    }
    state.file_list.push_back({md5, path, ""});
    state.duplicate_list.push_back(std::move(path));
    state.duplicate_details.push_back(
        {state.file_list.size() - 1, found->second, outcome, std::move(failure)});
}

// Texts of the kind a service may send: quotes and backslashes, controls, other scripts, and bytes that are
// not UTF-8 (a lone continuation byte, a cut sequence at the end, an overlong form, a surrogate, 0xFF).
const std::vector<std::string> odd_texts = {
    "/plain/a.txt",
    "/q \"quoted\" \\ back\\slash/",
    std::string("/ctl\x01\x1f\x7f\t\r\n/z\0y", sizeof "/ctl\x01\x1f\x7f\t\r\n/z\0y" - 1),
    "/照片/été/ünïcode \xe2\x80\xa8 sep",
    "/bad \xff\xfe bytes",
    "/cut \xe4\xb8",
    "/overlong \xc0\xaf and \xed\xa0\x80 surrogate",
    "/lone \x80 continuation \xe4\xb8\x41 short",
    "/c1 \xc2\x9b [31m",
    "",
};

// A run of many duplicates whose groups interleave, with every outcome and odd texts mixed in.
void generate(ScanState& state, unsigned seed, std::size_t count) {
    std::mt19937 random(seed);
    const DeleteOutcome outcomes[] = {DeleteOutcome::pending, DeleteOutcome::deleted, DeleteOutcome::failed,
                                      DeleteOutcome::planned, DeleteOutcome::unknown, DeleteOutcome::skipped};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t group = random() % (count / 3 + 1);
        std::string kept = "/keep/" + std::to_string(group);
        if (group % 7 == 0)
            kept += odd_texts[group % odd_texts.size()];
        add(state,
            "/dir" + std::to_string(random() % 50) + "/f" + std::to_string(i) + odd_texts[random() % 10],
            "md5-" + std::to_string(group), kept, outcomes[random() % 6],
            random() % 4 == 0 ? odd_texts[random() % odd_texts.size()] : "errno " + std::to_string(i));
    }
    state.file_count = count * 4;
    state.directory_count = 51;
    state.deleted_count = static_cast<std::int32_t>(count / 2);
}

// ScanState does not move: the fixtures are built in place.
using Fixtures = std::vector<std::unique_ptr<Fixture>>;

Fixture& make(Fixtures& list, const char* name, RunOutcome outcome, double seconds) {
    list.push_back(std::make_unique<Fixture>());
    list.back()->name = name;
    list.back()->outcome = outcome;
    list.back()->seconds = seconds;
    return *list.back();
}

Fixtures fixtures() {
    Fixtures list;
    make(list, "empty", RunOutcome::finished, 0);

    Fixture& few = make(list, "few groups", RunOutcome::finished, 12.3456);
    // Groups met out of sorted order, a group coming back after another, one kept path that is a prefix of
    // another.
    add(few.state, "/z/1", "m-z", "/z/kept", DeleteOutcome::deleted);
    add(few.state, "/a/1", "m-a", "/a/kept", DeleteOutcome::failed, "errno 12");
    add(few.state, "/z/2", "m-z", "/z/kept", DeleteOutcome::unknown, "timeout");
    add(few.state, "/a/2", "m-a", "/a/kept", DeleteOutcome::skipped, "the group changed");
    add(few.state, "/z/3", "m-z", "/z/kept", DeleteOutcome::planned);
    add(few.state, "/p/1", "m-p", "/a/kept2", DeleteOutcome::pending);
    add(few.state, "/a/3", "m-a", "/a/kept", DeleteOutcome::deleted);
    // A path without its detail is listed alone and belongs to no group.
    few.state.duplicate_list.push_back("/no/detail");
    few.state.directory_count = 4;
    few.state.file_count = 11;
    few.state.deleted_count = 2;
    few.state.failed_count = 1;
    few.state.unknown_count = 1;
    few.state.listing_errors = {"/bad: errno -9", odd_texts[4]};
    few.state.skipped_entries = {"/x: neither a file nor a directory"};
    few.state.digest_conflicts = {{"m-c", {"/c/1", "/c/2"}}, {"m-empty", {}}};
    few.settings.threads = 33;
    few.settings.delay_ms = 7;
    few.settings.skip_errors = true;
    few.settings.dry_run = true;
    few.settings.pause_ms = 0;

    Fixture& odd = make(list, "odd texts", RunOutcome::stopped, 1e-4);
    for (std::size_t i = 0; i < odd_texts.size(); ++i)
        add(odd.state, odd_texts[i] + "/copy", odd_texts[(i + 3) % odd_texts.size()],
            odd_texts[(i * 7) % odd_texts.size()], DeleteOutcome::failed,
            odd_texts[(i + 1) % odd_texts.size()]);
    odd.state.listing_errors = odd_texts;
    odd.state.skipped_entries = odd_texts;
    odd.state.digest_conflicts = {{odd_texts[5], odd_texts}};
    odd.settings.origin = "http://127.0.0.1:9 \xff";
    odd.settings.delay_ms = 0;
    odd.settings.output_duplicates = true;

    for (const RunOutcome outcome :
         {RunOutcome::token_failed, RunOutcome::root_failed, RunOutcome::listing_failed, RunOutcome::held})
        make(list, "outcome", outcome, 123456.7891).state.listing_errors = {"/: errno 2"};
    generate(make(list, "generated 1", RunOutcome::finished, 3600.25).state, 1, 600);
    generate(make(list, "generated 2", RunOutcome::finished, 0.1).state, 2, 3000);
    return list;
}

std::string streamed(const Fixture& f, std::size_t chunk) {
    std::string text;
    ChunkWriter out(
        [&](std::string_view piece) {
            // Larger pieces only when a single text is (never at the client's size).
            if (chunk == 64 * 1024) {
                EXPECT_LE(piece.size(), chunk);
            }
            text.append(piece);
            return true;
        },
        chunk);
    write_report_json(out, report_settings(f.settings), f.state, f.outcome, f.seconds);
    EXPECT_TRUE(out.finish());
    return text;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StreamedReport, EqualsTheWholeValueDumpByteForByte) {
    for (const auto& fixture : fixtures()) {
        const Fixture& f = *fixture;
        const std::string expected = report_json_dom(f.settings, f.state, f.outcome, f.seconds);
        // Small chunks cut through every string and escape; the default size is what the client uses.
        for (std::size_t chunk : {std::size_t{7}, std::size_t{64 * 1024}})
            EXPECT_EQ(streamed(f, chunk), expected) << f.name << ", chunks of " << chunk;
    }
}

TEST(StreamedReport, IsWrittenToItsFileAtomically) {
    const fs::path dir =
        fs::temp_directory_path() / ("vestrel-streamed-report-" + std::to_string(process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "report.json").string();
    {
        std::ofstream old(target);
        old << "old report";
    }
    const auto list = fixtures();
    const Fixture& f = *list.back();
    std::string message;
    ASSERT_TRUE(write_report(target, report_settings(f.settings), f.state, f.outcome, f.seconds, message))
        << message;
    EXPECT_EQ(file_text(target), report_json_dom(f.settings, f.state, f.outcome, f.seconds));

    // A failure while the text is produced: the old file stays and no temporary is left.
    EXPECT_THROW(write_file_atomically(
                     target,
                     [](ChunkWriter& out) {
                         out.write(std::string(100000, 'x'));
                         throw std::runtime_error("no memory");
                     },
                     message),
                 std::runtime_error);
    EXPECT_EQ(file_text(target), report_json_dom(f.settings, f.state, f.outcome, f.seconds));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);

    // A folder that does not exist: the temporary file cannot be created, and the message says which.
    const std::string missing = (dir / "no-such-dir" / "r.json").string();
    EXPECT_FALSE(write_report(missing, report_settings(f.settings), f.state, f.outcome, f.seconds, message));
    const std::string prefix = "cannot create " + missing + ".tmp-" + std::to_string(process_id()) + "-0: ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_EQ(message, prefix + std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
    fs::remove_all(dir);
}

TEST(DryRunList, IsTheOldTextInBoundedChunks) {
    const auto list = fixtures();
    for (const Fixture* f : {list[0].get(), list[1].get(), list[2].get(), list.back().get()}) {
        for (const std::string end : {"\n", "\r\n"}) {
            // The text as the client built it whole.
            std::string expected = end + "[dry run: would delete, keeping]" + end;
            for (std::size_t i = 0; i < f->state.duplicate_list.size(); ++i)
                expected += escape_controls(f->state.duplicate_list[i]) + "\t" +
                            (i < f->state.duplicate_details.size() ? escape_controls(f->state.kept_path(i))
                                                                   : std::string()) +
                            end;
            for (std::size_t chunk : {std::size_t{5}, std::size_t{4096}}) {
                std::string text;
                std::size_t pieces = 0, largest = 0;
                ChunkWriter out(
                    [&](std::string_view piece) {
                        ++pieces;
                        largest = std::max(largest, piece.size());
                        text.append(piece);
                        return true;
                    },
                    chunk);
                write_dry_run_list(out, f->state, end);
                EXPECT_TRUE(out.finish()) << f->name;
                EXPECT_EQ(text, expected) << f->name;
                if (chunk == 4096) {
                    EXPECT_LE(largest, chunk) << f->name;
                    EXPECT_GE(pieces, expected.size() / chunk + 1) << f->name;
                }
            }
        }
    }
}

} // namespace
} // namespace vestrel::cli

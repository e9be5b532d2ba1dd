// The client's command line, cookie rules and report, in-process and without a service.
#include "cli/client.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace vestrel::cli {
namespace {

// Capture is a Console that collects everything written to standard output and error, serves
// `input` as the whole of standard input and answers environment lookups from `env`. It never
// reports a terminal or an interrupt, so client_main behaves the same on every machine.
struct Capture : Console {
    std::string out, err, input;
    std::map<std::string, std::string> env;
    void write_out(std::string_view t) override { out += t; }
    void write_err(std::string_view t) override { err += t; }
    std::string read_input() override { return input; }
    bool err_is_terminal() override { return false; }
    // Checking count first keeps operator[] from adding an empty entry for each name the client
    // asks about; a name that is not set reads as an empty string.
    std::string environment(const char* name) override { return env.count(name) ? env[name] : ""; }
    bool interrupted() override { return false; }
    // Tests build their expected error text with platform_line_end too, so the comparisons hold on
    // every platform.
    std::string_view line_end() override { return platform_line_end(); }
};

// Three parses: a bare "run" for the defaults, a "run" that sets every run option, and a "demo"
// whose numbers sit at the edges of what is allowed.
TEST(ClientOptions, ReadsEverySettingAndItsDefaults) {
    CommandLine line;
    std::string message;
    ASSERT_TRUE(parse_command_line({"run"}, line, message));
    EXPECT_EQ(line.settings.origin, "https://pan.nimbara.com");
    EXPECT_EQ(line.settings.threads, 20);
    EXPECT_EQ(line.settings.delay_ms, 500);
    EXPECT_EQ(line.settings.pause_ms, 50);
    EXPECT_FALSE(line.settings.skip_errors || line.settings.output_duplicates || line.settings.dry_run);
    // Both the "--name value" and "--name=value" forms are used. The service URL is given with a
    // trailing slash.
    ASSERT_TRUE(parse_command_line({"run", "--service", "http://127.0.0.1:9/", "--threads=12", "--delay", "7",
                                    "--skip-errors", "--output-duplicates", "--dry-run", "--report", "r.json",
                                    "--pause-ms", "0", "--cookies-file", "-", "--timeout", "45"},
                                   line, message))
        << message;
    EXPECT_EQ(line.settings.origin, "http://127.0.0.1:9");
    EXPECT_EQ(line.settings.threads, 12);
    EXPECT_EQ(line.settings.delay_ms, 7);
    EXPECT_EQ(line.settings.timeout_seconds, 45);
    EXPECT_TRUE(line.settings.skip_errors && line.settings.output_duplicates && line.settings.dry_run);
    EXPECT_EQ(line.settings.report_file, "r.json");
    EXPECT_EQ(line.settings.pause_ms, 0);
    EXPECT_EQ(line.settings.cookies_file, "-");
    // Numbers are numbers: leading zeros are decimal, never octal, and the largest seed fits.
    ASSERT_TRUE(parse_command_line(
        {"demo", "--threads", "010", "--files", "0", "--directories", "08", "--seed", "18446744073709551615"},
        line, message))
        << message;
    EXPECT_EQ(line.command, Command::demo);
    // "010" reads as 10 and "08" as 8; under octal rules "08" would not be a number at all.
    EXPECT_EQ(line.settings.threads, 10);
    EXPECT_EQ(line.settings.demo_files, 0u);
    EXPECT_EQ(line.settings.demo_directories, 8u);
    // 18446744073709551615 is 2^64 - 1, so the seed keeps the full unsigned 64-bit range.
    EXPECT_EQ(line.settings.demo_seed, 18446744073709551615ull);
}

// The first word chooses the command; "help", "version", --help, -h and --version are taken anywhere a
// person would put them, and the help wins over a complaint about another option.
TEST(ClientOptions, TheFirstWordChoosesTheCommand) {
    // Each row gives the arguments and whether parsing accepts them. It also gives the command
    // expected on acceptance and the prefix of the message expected on rejection; command is not
    // checked for rejected rows.
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        Command command;
        const char* message;
    };
    // The first word must be a command, so "--threads 12 run" fails on "--threads". Any cookie
    // option is refused even after a bad --threads value, and the complaint about extra arguments
    // lists them as "b a".
    const Case cases[] = {
        {{}, false, Command::help, "a command is needed: run, apply or demo"},
        {{"help"}, true, Command::help, ""},
        {{"help", "run"}, true, Command::help, ""},
        {{"-h"}, true, Command::help, ""},
        {{"version", "--bogus"}, true, Command::version, ""},
        {{"--version"}, true, Command::version, ""},
        {{"demo"}, true, Command::demo, ""},
        {{"apply", "help"}, true, Command::apply, ""}, // a plan file called "help"
        {{"run", "--threads", "abc", "--help"}, true, Command::help, ""},
        {{"scan"}, false, Command::help, "unknown command \"scan\""},
        {{"--threads", "12", "run"}, false, Command::help, "unknown command \"--threads\""},
        {{"run", "--cookies=PANWEB=1"}, false, Command::help, "login cookies are never taken"},
        {{"run", "--threads", "abc", "--cookie", "x"}, false, Command::help, "login cookies are never taken"},
        {{"run", "a", "b"}, false, Command::help, "The following arguments were not expected: b a"},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string message;
        // A failure is labelled only by its first argument, or "(none)" for an empty list.
        const std::string shown = c.args.empty() ? "(none)" : c.args.front() + " ...";
        EXPECT_EQ(parse_command_line(c.args, line, message), c.accepted) << shown << ": " << message;
        if (c.accepted)
            EXPECT_EQ(line.command, c.command) << shown;
        else
            EXPECT_TRUE(message.starts_with(c.message)) << shown << ": " << message;
    }
    // "apply help" must keep "help" as the plan path, not treat it as a request for help.
    CommandLine line;
    std::string message;
    ASSERT_TRUE(parse_command_line({"apply", "help"}, line, message)) << message;
    EXPECT_EQ(line.settings.plan_input, "help");
}

// For each bad command line, client_main must return exit_usage, leave standard output empty and
// start standard error with "vestrel: ".
TEST(ClientOptions, BadUsageExitsWith64AndOneClearLine) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"scan"},
        {"run", "--bogus"},
        {"run", "--threads"},
        {"run", "--service", "pan.nimbara.com"},
        {"run", "--pause-ms", "-1"},
        {"run", "--service", "http://pan.nimbara.com"},
        {"run", "--service", "http://192.168.1.10:8080"},
        {"run", "--cookie", "PANWEB=1"},
        {"run", "--dry-run=yes"},
        {"demo", "--delay", "5"},
    };
    for (const auto& args : bad) {
        Capture console;
        EXPECT_EQ(client_main(args, console), exit_usage) << (args.empty() ? "" : args.back());
        // rfind with position 0 can only match at the start, so comparing with 0 is a prefix test.
        EXPECT_EQ(console.err.rfind("vestrel: ", 0), 0u) << console.err;
        EXPECT_TRUE(console.out.empty());
    }
}

TEST(ClientOptions, RepeatedFoldersAddUpAndTheLastValueWins) {
    CommandLine line;
    std::string message;
    ASSERT_TRUE(
        parse_command_line({"run", "--threads", "12", "--prefer", "/a/", "--protect", "/p", "--prefer=/b",
                            "--threads=13", "--keep", "newest,name", "--max-delete", "0", "--root", "/r"},
                           line, message))
        << message;
    // The later --threads=13 replaces the earlier 12.
    EXPECT_EQ(line.settings.threads, 13);
    // --prefer values add up in the order given, and the trailing slash of "/a/" is trimmed.
    EXPECT_EQ(line.settings.keep.prefer, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(line.settings.keep.protect, (std::vector<std::string>{"/p"}));
    // A comma-separated --keep list becomes rules in the same order.
    EXPECT_EQ(line.settings.keep.rules, (std::vector<KeepRule>{KeepRule::newest, KeepRule::name}));
    EXPECT_EQ(line.settings.max_delete, 0);
    EXPECT_EQ(line.settings.root, "/r");
    // apply takes its first free argument as the plan path and accepts --journal.
    ASSERT_TRUE(parse_command_line({"apply", "plan.json", "--journal", "j"}, line, message)) << message;
    EXPECT_EQ(line.command, Command::apply);
    EXPECT_EQ(line.settings.plan_input, "plan.json");
    // Each of these is refused: apply with no plan, --keep or --dry-run with apply, a relative
    // --prefer folder, a --keep list ending in a comma and a negative --max-delete.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"apply"},
                                                {"apply", "p", "--keep", "oldest"},
                                                {"run", "--prefer", "rel"},
                                                {"run", "--keep", "oldest,"},
                                                {"run", "--max-delete", "-1"},
                                                {"apply", "p", "--dry-run"}})
        EXPECT_FALSE(parse_command_line(bad, line, message)) << bad.back();
    // Every option is in the help.
    const std::string help = usage_text();
    // This is a plain substring search, so it proves each name appears somewhere in the help, not
    // that it has a line of its own.
    for (const char* option : {"--keep",
                               "--prefer",
                               "--protect",
                               "--root",
                               "--plan",
                               "--verify",
                               "--max-delete",
                               "--journal",
                               "--dry-run",
                               "--threads",
                               "--delay",
                               "--cookies-file",
                               "--batch",
                               "--service",
                               "--timeout",
                               "--pause-ms",
                               "--report",
                               "--skip-errors",
                               "--output-duplicates",
                               "--files",
                               "--directories",
                               "--seed",
                               "apply",
                               "PLAN"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// The help fits an 80-column terminal; every explanation starts in one column (the options with and without
// a value alike) and goes on in it; an option's value is named as its explanation names it.
TEST(ClientOptions, HelpIsOneColumnAndNamesEachValueAsItsExplanationDoes) {
    const std::string help = usage_text();
    // No option may name its value with the generic placeholder "TEXT".
    EXPECT_EQ(help.find("TEXT"), std::string::npos) << help;
    // An entry holds the option, the value name written after it (empty for a flag) and the
    // explanation joined from all of its lines.
    struct Entry {
        std::string option, value, explanation;
    };
    std::vector<Entry> entries;
    // Every column where an explanation starts goes into this set; a single column is required at
    // the end.
    std::set<std::size_t> columns;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        // A single space separates an option from its value name, while two or more spaces end
        // them and begin the explanation.
        const std::size_t gap = line.find("  ", start);
        // Option lines begin with "-", or with "PLAN" for the plan argument of apply.
        const bool option = line.compare(start, 1, "-") == 0 || line.compare(start, 4, "PLAN") == 0;
        if (option && gap != std::string::npos) {
            const std::size_t column = line.find_first_not_of(' ', gap);
            columns.insert(column);
            // A line "  --x VALUE   text" gives the option "--x", the value "VALUE" and the
            // explanation "text".
            const std::string name = line.substr(start, gap - start);
            const std::size_t space = name.find(' ');
            entries.push_back({name.substr(0, space),
                               space == std::string::npos ? "" : name.substr(space + 1),
                               line.substr(column)});
        } else if (!entries.empty() && start == *columns.begin() && columns.size() == 1) {
            entries.back().explanation += " " + line.substr(start); // an explanation goes on
        } else {
            // Any other line adds an empty entry. This stops later lines from extending an earlier
            // explanation, and the empty entries are skipped below because they have no value.
            entries.push_back({}); // no longer inside an explanation
        }
    }
    EXPECT_EQ(columns.size(), 1u) << help;
    std::set<std::string> valued;
    for (const Entry& e : entries) {
        if (e.value.empty())
            continue;
        valued.insert(e.option);
        // Anything from "[" on is dropped, so a value written "X[,X]" is looked for as "X".
        const std::string word = e.value.substr(0, e.value.find('['));
        // \b makes the value name match only as a whole word. The name goes into the pattern
        // unescaped, so it must hold no regex metacharacters.
        EXPECT_TRUE(std::regex_search(e.explanation, std::regex("\\b" + word + "\\b")))
            << e.option << " " << e.value << ": " << e.explanation;
    }
    // These options must have been seen with a value name on their help line.
    for (const char* option : {"--threads", "--delay", "--timeout", "--pause-ms", "--journal", "--keep",
                               "--cookies-file", "--service", "--files"})
        EXPECT_EQ(valued.count(option), 1u) << option;
}

TEST(ClientOptions, FewerThanTenThreadsGetTheHint) {
    // Fewer than ten threads, whether written as "0" or zero-padded as "009", must give exactly
    // these two lines.
    for (std::string threads : {"9", "0", "009"}) {
        Capture console;
        // A PANWEB cookie is supplied, so missing cookies are not what the run trips over.
        console.env["VESTREL_COOKIES"] = "PANWEB=1";
        EXPECT_EQ(client_main({"run", "--threads", threads}, console), exit_usage);
        std::string end(platform_line_end());
        EXPECT_EQ(console.err,
                  "为保证多线程稳定性,线程数不得低于 10 条." + end + "推荐食用 10-20 条线程数哦!" + end);
    }
}

TEST(ClientOptions, NumbersAreReadStrictly) {
    struct Case {
        const char* option;
        const char* value;
        bool accepted;
    };
    // Accepted ranges shown here: --threads 10 to 256, --delay 0 to 600000 and --batch 1 to 1000.
    // Signs, spaces, the empty string and trailing letters ("5OO" is written with the letter O)
    // are refused, as is a value too large for 64 bits.
    const Case cases[] = {
        {"--threads", "10", true},
        {"--threads", "256", true},
        {"--threads", "257", false},
        {"--threads", "abc", false},
        {"--threads", "-5", false},
        {"--threads", "5OO", false},
        {"--threads", "20x", false},
        {"--threads", "", false},
        {"--threads", " 20", false},
        {"--threads", "+20", false},
        {"--delay", "0", true},
        {"--delay", "600000", true},
        {"--delay", "600001", false},
        {"--delay", "abc", false},
        {"--delay", "-5", false},
        {"--delay", "5OO", false},
        {"--delay", "20x", false},
        {"--pause-ms", "abc", false},
        {"--pause-ms", "-5", false},
        {"--pause-ms", "5OO", false},
        {"--pause-ms", "20x", false},
        {"--timeout", "abc", false},
        {"--timeout", "-5", false},
        {"--timeout", "5OO", false},
        {"--timeout", "20x", false},
        {"--timeout", "30", true},
        {"--threads", "99999999999999999999", false},
        {"--batch", "1", true},
        {"--batch", "1000", true},
        {"--batch", "0", false},
        {"--batch", "1001", false},
        {"--batch", "abc", false},
        {"--batch", "-3", false},
    };
    for (const auto& c : cases) {
        CommandLine line;
        std::string message;
        EXPECT_EQ(parse_command_line({"run", c.option, c.value}, line, message), c.accepted)
            << c.option << " " << c.value;
        if (!c.accepted) {
            // A rejection names the option and the range it allows, and quotes the bad value as
            // given.
            EXPECT_TRUE(message.starts_with(std::string(c.option) + " needs a whole number from "))
                << message;
            EXPECT_NE(message.find(std::string("\"") + c.value + "\""), std::string::npos) << message;
            Capture console;
            // A cookie is supplied so that client_main fails on the number and not on the login.
            console.env["VESTREL_COOKIES"] = "PANWEB=1";
            EXPECT_EQ(client_main({"run", c.option, c.value}, console), exit_usage);
        }
    }
}

TEST(ClientOptions, LoginCookiesMustHoldPanweb) {
    std::string end(platform_line_end());
    struct Case {
        std::vector<std::string> args;
        std::string input, env;
        const char* says;
    };
    // Cookies come from VESTREL_COOKIES, standard input (named "-") or a file. Both "name=value;
    // ..." text and tab-separated cookie-file lines are read, and every row lacks a usable PANWEB
    // cookie.
    const Case cases[] = {
        {{"run"}, "", "", "vestrel: no login cookies: give --cookies-file"},
        {{"run", "--cookies-file", "-"},
         "NBSESS=1; other=2\n",
         "",
         "vestrel: the cookies read from standard input cannot be used: it holds no PANWEB cookie"},
        {{"run"}, "", "NBSESS=1", "vestrel: VESTREL_COOKIES cannot be used: it holds no PANWEB cookie"},
        {{"run"},
         "",
         "PANWEB=1\x1b[2J",
         "vestrel: VESTREL_COOKIES cannot be used: it holds a control character"},
        {{"run", "--cookies-file", "no/such/file"},
         "",
         "",
         "vestrel: cannot read the cookie file no/such/file"},
        {{"run", "--cookies-file", "-"},
         "pan.nimbara.com\tFALSE\t/\tTRUE\t0\tNBSESS\tb\n",
         "",
         "holds 1 cookies for pan.nimbara.com but no PANWEB cookie"},
    };
    for (const auto& c : cases) {
        Capture console;
        console.input = c.input;
        // The variable is set only when the row gives one, so the first rows run with no
        // VESTREL_COOKIES at all.
        if (!c.env.empty())
            console.env["VESTREL_COOKIES"] = c.env;
        EXPECT_EQ(client_main(c.args, console), exit_no_cookie) << c.says;
        // The system's own text, then why, in one line.
        EXPECT_EQ(console.err.rfind("读取网盘参数失败,请重试!" + end + "vestrel: ", 0), 0u) << console.err;
        EXPECT_NE(console.err.find(c.says), std::string::npos) << console.err;
        // A different fixed message must not appear for any of these failures.
        EXPECT_EQ(console.err.find("参数获取失败"), std::string::npos) << "not the token's message";
        EXPECT_TRUE(console.err.ends_with(end));
    }
}

TEST(ClientReport, IsWrittenWholeOverAnOldFile) {
    // A file is first written with "old" so that a successful parse shows the report replaced it
    // whole rather than appending to it.
    auto path = (std::filesystem::temp_directory_path() / "vestrel-report-test.json").string();
    {
        std::ofstream old(path);
        old << "old";
    }
    ScanState state;
    // The quotes and space in the path check that the JSON string escaping survives a round trip.
    state.duplicate_list = {"/a \"q\".txt", "/b"};
    state.file_list = {
        {"m1", "/a \"q\".txt", ""}, {"m1", "/keep", ""}, {"m2", "/b", ""}, {"m2", "/keep2", ""}};
    // The first index picks the duplicate's file_list entry, as the "path" of duplicates[0] shows.
    // The failed entry carries its error text.
    state.duplicate_details = {{0, 1, DeleteOutcome::deleted, {}},
                               {2, 3, DeleteOutcome::failed, "errno 111"}};
    state.deleted_count = 1;
    state.failed_count = 1;
    // The 0xff byte is not valid UTF-8, and nlohmann's parse rejects such text. Parsing the report
    // back therefore shows the writer turns it into valid text.
    state.listing_errors = {"bad \xff bytes"};
    RunSettings settings;
    std::string message;
    ASSERT_TRUE(write_report(path, report_settings(settings), state, RunOutcome::finished, 1.5, message))
        << message;
    nlohmann::json report;
    {
        std::ifstream in(path);
        report = nlohmann::json::parse(in);
    }
    EXPECT_EQ(report["origin"], "https://pan.nimbara.com");
    EXPECT_EQ(report["counts"]["deleted"], 1);
    EXPECT_EQ(report["counts"]["failed"], 1);
    EXPECT_EQ(report["duplicates"][0]["path"], "/a \"q\".txt");
    EXPECT_EQ(report["duplicates"][0]["outcome"], "deleted");
    EXPECT_EQ(report["duplicates"][1]["error"], "errno 111");
    EXPECT_EQ(report["listing_errors"].size(), 1u);
    // The report is removed before the scan, so only a leftover temporary file can match.
    std::filesystem::remove(path);
    // No file whose name contains the report name followed by ".tmp" may remain in the temporary
    // directory after a successful write.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_EQ(entry.path().filename().string().find("vestrel-report-test.json.tmp"), std::string::npos);
}

} // namespace
} // namespace vestrel::cli

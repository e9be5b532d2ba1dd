// Whole runs of the client against nimbara-sim: the account afterwards, the texts, the exit codes, and the
// requests as the simulator logged them.
#include "cli/client.h"
#include "cli/console.h"
#include "engine/files.h"
#include "support/test_server.h"
#include "web/encodings.h"
#include "web/http_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace vestrel::cli {
namespace {

using json = nlohmann::json;

struct Capture : Console {
    std::mutex lock;
    std::string out, err;
    void write_out(std::string_view t) override {
        std::lock_guard<std::mutex> g(lock);
        out += t;
    }
    void write_err(std::string_view t) override {
        std::lock_guard<std::mutex> g(lock);
        err += t;
    }
    std::string read_input() override { return {}; }
    bool err_is_terminal() override { return false; }
    std::map<std::string, std::string> env;
    std::string environment(const char* name) override {
        auto found = env.find(name);
        return found == env.end() ? std::string() : found->second;
    }
    // The interrupt key, pressed once the log holds `interrupt_after`; when it was first seen.
    std::string interrupt_after;
    std::chrono::steady_clock::time_point interrupt_seen{};
    bool interrupted() override {
        std::lock_guard<std::mutex> g(lock);
        bool pressed = !interrupt_after.empty() && err.find(interrupt_after) != std::string::npos;
        if (pressed && interrupt_seen == std::chrono::steady_clock::time_point{})
            interrupt_seen = std::chrono::steady_clock::now();
        return pressed;
    }
    std::string_view line_end() override { return platform_line_end(); }
};

std::string unix_path_for_this_platform(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
#endif
    return path;
}

// The tests' files lie in a folder of this process's own, removed when the process ends: the same tests of
// other build trees may run at the same time and would otherwise read and remove each other's files.
std::filesystem::path make_temp_folder() {
    auto folder = std::filesystem::temp_directory_path() / ("vestrel-e2e-" + std::to_string(process_id()));
    std::filesystem::create_directories(folder);
    return folder;
}

void remove_temp_folder();

const std::filesystem::path& temp_folder() {
    static const std::filesystem::path folder = make_temp_folder();
    // Registered after the folder's path is made, so that it runs before the path is destroyed.
    static const bool removed_at_exit = std::atexit(remove_temp_folder) == 0;
    (void)removed_at_exit;
    return folder;
}

void remove_temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(temp_folder(), ignored);
}

std::string temp_file(const std::string& name) {
    return (temp_folder() / name).string();
}

struct RunResult {
    int code = -1;
    std::string out, err;
    double seconds_after_interrupt = -1; // from the interrupt seen to the client's end
};

class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        url_ = vestrel::testing::test_server_url("nimbara_sim_e2e");
        ASSERT_FALSE(url_.empty()) << "the nimbara_sim_e2e fixture is not running";
    }

    // Loads an account into the simulator and logs in through its form.
    void load(const json& account) {
        // The simulator spaces deletes across accounts too: let the last test's last delete age.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::string status;
        std::string answer = http_request(url_ + "/sim/account", 1, account.dump(), {}, {},
                                          std::string_view("Content-Type: application/json"), {}, {}, {}, {},
                                          {}, {}, {}, {}, {}, status);
        ASSERT_NE(answer.find("\"errno\":0"), std::string::npos) << answer << status;
        std::string ignored, fresh;
        http_request(url_ + "/passport/login", 1, std::string_view("username=demo&password=demo"), ignored,
                     fresh, {}, {}, true, {}, {}, {}, {}, {}, {}, {}, status);
        ASSERT_NE(fresh.find("PANWEB"), std::string::npos) << status;
        cookies_ = fresh;
        log_start_ = log_size();
    }

    json state() { return json::parse(http_request(url_ + "/sim/state")); }

    std::vector<std::string> files_left() { return state()["files"].get<std::vector<std::string>>(); }

    std::string log_path() const {
        const char* dir = std::getenv("VESTREL_FIXTURES");
        return dir == nullptr ? std::string()
                              : unix_path_for_this_platform(std::string(dir) + "/nimbara_sim_e2e.log");
    }
    std::uintmax_t log_size() const {
        std::error_code ec;
        auto size = std::filesystem::file_size(log_path(), ec);
        return ec ? 0 : size;
    }
    // The requests the simulator logged since the account was loaded.
    std::vector<json> requests(const std::string& kind = {}) {
        std::ifstream in(log_path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(log_start_));
        std::vector<json> out;
        std::string line;
        while (std::getline(in, line)) {
            auto item = json::parse(line, nullptr, false);
            if (item.is_object() && (kind.empty() || item["kind"] == kind))
                out.push_back(item);
        }
        return out;
    }

    RunResult run(std::vector<std::string> options, const std::string& cookies_override = "\x01",
                  const std::string& interrupt_after = {}) {
        std::string cookie_file = temp_file("cookies.txt");
        {
            std::ofstream out(cookie_file, std::ios::binary);
            out << (cookies_override == "\x01" ? cookies_ : cookies_override) << "\n";
        }
        std::vector<std::string> args = {"run", "--service", url_, "--cookies-file", cookie_file};
        if (!apply_plan_.empty())
            args = {"apply", apply_plan_, "--service", url_, "--cookies-file", cookie_file};
        args.insert(args.end(), options.begin(), options.end());
        Capture console;
        ClientHooks hooks;
        hooks.stop_after_deletes = stop_after_;
        console.interrupt_after = interrupt_after;
        RunResult result;
        result.code = client_main(args, console, hooks);
        if (console.interrupt_seen != std::chrono::steady_clock::time_point{})
            result.seconds_after_interrupt =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - console.interrupt_seen)
                    .count();
        result.out = console.out;
        result.err = console.err;
        std::filesystem::remove(cookie_file);
        return result;
    }

    static std::string lines(std::string text) {
        std::string end(platform_line_end());
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "\r\n") == 0) {
                out += end;
                ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    // vestrel apply PLAN with the same cookies and service.
    RunResult apply(const std::string& plan, std::vector<std::string> options, int stop_after = 0) {
        apply_plan_ = plan;
        stop_after_ = stop_after;
        RunResult r = run(std::move(options));
        apply_plan_.clear();
        stop_after_ = 0;
        return r;
    }

    // The paths of the delete requests logged since the account was loaded, in order; those answered
    // "too fast" (errno 111, not carried out, tried again by the client) left out.
    std::vector<std::string> deleted_paths() {
        std::vector<std::string> out;
        for (const auto& req : requests("delete")) {
            if (req.contains("errno") && req["errno"] == 111)
                continue;
            std::string body = req["body"];
            std::string value = body.substr(body.find('=') + 1);
            std::replace(value.begin(), value.end(), '+', ' ');
            auto array = json::parse(url_decode(value, true), nullptr, false);
            if (array.is_array())
                for (const auto& item : array)
                    out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::string url_;
    std::string cookies_;
    std::uintmax_t log_start_ = 0;
    std::string apply_plan_;
    int stop_after_ = 0;
};

// Reads a report and removes the file (closed first: Windows refuses to remove an open file).
json take_report(const std::string& path) {
    json report;
    {
        std::ifstream in(path);
        report = json::parse(in, nullptr, false);
    }
    std::filesystem::remove(path);
    return report;
}

// A usable digest for a short label (its bytes in hexadecimal, padded to 32 digits); a text of 32
// characters is taken as a digest already.
std::string digest(const std::string& label) {
    if (label.size() == 32)
        return label;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : label.substr(0, 16)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out.resize(32, '0');
    return out;
}

json file(const std::string& path, const std::string& label, long long mtime = 1600000000) {
    return {{"path", path}, {"md5", digest(label)}, {"size", 10}, {"mtime", mtime}};
}

TEST_F(ClientEndToEnd, AnEmptyAccountRunsToTheEnd) {
    load({{"files", json::array()}, {"dirs", json::array()}});
    RunResult r = run({"--pause-ms", "0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, lines("\r\n[遍历文件]\r\n\r\n[文件删除]\r\n"));
    EXPECT_NE(r.err.find(lines(">>参数获取成功\r\n>>查找重复文件中,等等\r\n重复数目: 0\r\n"
                               ">>查找完辣,你的网盘很干净,没有重复的文件哟~\r\n>>开始删除文件\r\n"
                               ">>成功干掉了0个重复文件哦~\r\n>>程序运行完毕\r\n")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(requests("delete").empty());
}

TEST_F(ClientEndToEnd, AMixedAccountKeepsExactlyOneCopyOfEachDigest) {
    json files = json::array();
    // One directory, three copies of a digest: the oldest stays.
    files.push_back(file("/same dir/new copy.txt", "d1", 1700000300));
    files.push_back(file("/same dir/old copy.txt", "d1", 1700000100));
    files.push_back(file("/same dir/middle copy.txt", "d1", 1700000200));
    // The root's copy goes when a copy exists elsewhere.
    files.push_back(file("/root copy.bin", "d2"));
    files.push_back(file("/deep/a/b/c/d/e/f/g/deep copy.bin", "d2"));
    // Names that need care in a URL, a form and a JSON string.
    files.push_back(file("/odd/a b+c.txt", "d3", 1700000500));
    files.push_back(file("/odd/say \"hi\".txt", "d3", 1700000400));
    files.push_back(file("/odd/back\\slash.txt", "d3", 1700000300));
    files.push_back(file("/odd/100% & more=yes.txt", "d3", 1700000200));
    files.push_back(file("/odd/表情😀 𠀀𪚥.txt", "d3", 1700000100));
    // Digests that differ only in letter case are different digests.
    files.push_back(file("/case/upper", "ABCDEF0123456789ABCDEF0123456789"));
    files.push_back(file("/case/lower", "abcdef0123456789abcdef0123456789"));
    // A directory of 150 entries with duplicates spread over both pages.
    for (int i = 0; i < 150; ++i)
        files.push_back(
            file("/big/f" + std::to_string(1000 + i), "big" + std::to_string(i % 140), 1600000000 + i));
    // Copies across directories.
    files.push_back(file("/x/one", "d4"));
    files.push_back(file("/y/two", "d4"));
    files.push_back(file("/z/unique", "u1"));
    load({{"files", files}});
    const std::size_t digests = 4 + 2 + 140 + 1;
    const std::size_t total = files.size();

    std::string report = temp_file("mixed-report.json");
    RunResult r = run({"--pause-ms", "0", "--delay", "150", "--output-duplicates", "--report", report});
    ASSERT_EQ(r.code, 0) << r.err;

    std::vector<std::string> left = files_left();
    EXPECT_EQ(left.size(), digests);
    std::map<std::string, std::string> md5_of;
    for (const auto& f : files)
        md5_of[f["path"]] = f["md5"];
    std::map<std::string, int> copies;
    for (const auto& path : left)
        ++copies[md5_of.at(path)];
    EXPECT_EQ(copies.size(), digests);
    for (const auto& [md5, count] : copies)
        EXPECT_EQ(count, 1) << md5;
    std::set<std::string> kept(left.begin(), left.end());
    EXPECT_TRUE(kept.count("/same dir/old copy.txt"));
    EXPECT_TRUE(kept.count("/deep/a/b/c/d/e/f/g/deep copy.bin"));
    EXPECT_FALSE(kept.count("/root copy.bin"));
    EXPECT_TRUE(kept.count("/odd/表情😀 𠀀𪚥.txt"));
    EXPECT_TRUE(kept.count("/case/upper") && kept.count("/case/lower"));
    // Nothing else went: the recycle bin holds exactly the removed files.
    json s = state();
    EXPECT_EQ(s["recycle"].size(), total - digests);
    for (const auto& item : s["recycle"])
        EXPECT_EQ(item["isdir"], 0);

    EXPECT_NE(r.err.find(lines(">>成功干掉了" + std::to_string(total - digests) + "个重复文件哦~\r\n")),
              std::string::npos);
    EXPECT_NE(r.out.find(lines("/odd/say \"hi\".txt\r\n")), std::string::npos);

    json rep = take_report(report);
    EXPECT_EQ(rep["counts"]["files"], total);
    EXPECT_EQ(rep["counts"]["duplicates"], total - digests);
    EXPECT_EQ(rep["counts"]["deleted"], total - digests);
    EXPECT_EQ(rep["counts"]["failed"], 0);
    for (const auto& d : rep["duplicates"]) {
        EXPECT_EQ(d["outcome"], "deleted") << d.dump();
        EXPECT_EQ(md5_of.at(d["kept"]), d["md5"]);
        EXPECT_TRUE(kept.count(d["kept"]));
    }

    // The 150-entry directory was read in two pages.
    int big_pages = 0;
    for (const auto& req : requests("list"))
        big_pages += req["target"].get<std::string>().find("dir=%2Fbig&") != std::string::npos;
    EXPECT_EQ(big_pages, 2);
}

TEST_F(ClientEndToEnd, RequestsAreSentToTheByte) {
    load({{"files", {file("/a b+c.txt", "m1", 1600000000), file("/d/x.txt", "m1", 1600000000)}}});
    RunResult r = run({"--pause-ms", "0", "--delay", "0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_left(), std::vector<std::string>{"/d/x.txt"});

    std::vector<json> home = requests("home");
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0]["method"], "GET");
    EXPECT_EQ(home[0]["target"], "/disk/home");
    std::string token;
    {
        std::string cookies = cookies_;
        std::smatch m;
        std::string page = http_request(url_ + "/disk/home", 0, {}, cookies);
        ASSERT_TRUE(std::regex_search(page, m, std::regex("\"bdstoken\":\"([^\"]*)\"")));
        token = m[1];
    }
    std::set<std::string> lists;
    for (const auto& req : requests("list")) {
        EXPECT_EQ(req["method"], "GET");
        lists.insert(req["target"]);
    }
    const std::string rest =
        "&bdstoken=&logid=UjdYc0xvZ0lkRGVtb1ZhbHVlRm9yVGhlTGlzdENhbGw=&num=100&order=time"
        "&desc=1&clienttype=0&showempty=0&web=1&page=1&channel=chunlei&web=1&app_id=250528";
    EXPECT_EQ(lists, (std::set<std::string>{"/api/list?dir=%2F" + rest, "/api/list?dir=%2Fd" + rest}));

    std::vector<json> deletes = requests("delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["method"], "POST");
    EXPECT_EQ(deletes[0]["body"], "filelist=%5B%22%2Fa+b%2Bc.txt%22%5D");
    std::smatch m;
    std::string target = deletes[0]["target"];
    ASSERT_TRUE(std::regex_match(target, m,
                                 std::regex("/api/filemanager\\?opera=delete&async=2&channel=chunlei&web=1"
                                            "&app_id=250528&bdstoken=([^&]*)&logid=([A-Za-z0-9+/=]{40,48})"
                                            "&clienttype=0")))
        << target;
    EXPECT_EQ(m[1].str(), token);
    for (const auto& req : requests()) {
        if (req["kind"] == "state")
            continue;
        bool has_cookie = false;
        for (const auto& header : req["headers"])
            has_cookie |= header[0] == "Cookie";
        EXPECT_TRUE(has_cookie) << req.dump();
    }
}

TEST_F(ClientEndToEnd, AListingErrorStopsTheRunUnlessSkipped) {
    json account = {
        {"files", {file("/ok/a", "m1"), file("/ok/b", "m1"), file("/bad1/c", "m1"), file("/bad2/d", "m1")}},
        {"faults", {{"/bad1", {{"errno", -9}}}, {"/bad2", {{"body", "<html>garbage"}}}}}};
    load(account);
    RunResult r = run({"--pause-ms", "0", "--delay", "150"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find(lines("解析出现错误,请重试!\r\n")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(">>>请求提交错误. 错误参考→{"), std::string::npos);
    EXPECT_NE(r.err.find("\"errno\":-9"), std::string::npos);
    // Each error line names its directory.
    EXPECT_NE(r.err.find(lines(">>>解析文件错误. /bad2\r\n")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(lines("\"errno\":-9")), std::string::npos);
    EXPECT_NE(r.err.find(lines("} /bad1\r\n")), std::string::npos) << r.err;
    EXPECT_TRUE(requests("delete").empty());
    EXPECT_EQ(files_left().size(), 4u);

    // Skipped, the errors still tell in the exit code: the run did not see every directory.
    load(account);
    std::string report = temp_file("skip-report.json");
    r = run({"--pause-ms", "0", "--delay", "150", "--skip-errors", "--report", report});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(files_left(), (std::vector<std::string>{"/bad1/c", "/bad2/d", "/ok/b"}));
    json rep = take_report(report);
    EXPECT_EQ(rep["listing_errors"].size(), 2u);
}

// A failed root listing ends the run, skipped errors or not, and says what the service answered.
TEST_F(ClientEndToEnd, AFailedRootEndsTheRunEvenWithSkipErrors) {
    load({{"files", {file("/a", "m"), file("/b", "m")}}, {"faults", {{"/", {{"errno", -7}}}}}});
    RunResult r = run({"--pause-ms", "0", "--skip-errors"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("the root directory could not be listed (errno -7)"), std::string::npos) << r.err;
    EXPECT_TRUE(requests("delete").empty());
}

// Entries the service does not vouch for are skipped and named; a digest given for two sizes is left whole.
TEST_F(ClientEndToEnd, OddEntriesAreSkippedAndReported) {
    const std::string d1 = digest("one"), d2 = digest("two");
    json answer = {{"errno", 0},
                   {"list",
                    {{{"unlist", 0}, {"isdir", 1}, {"path", "/h/dir"}, {"md5", d1}},
                     {{"unlist", 0}, {"isdir", 0}, {"path", "/elsewhere/f"}, {"md5", d1}},
                     {{"unlist", 0}, {"isdir", 0}, {"path", "/h/nodigest"}},
                     {{"unlist", 0}, {"isdir", 0}, {"path", "/h/a"}, {"md5", d2}, {"size", 1}},
                     {{"unlist", 0}, {"isdir", 0}, {"path", "/h/b"}, {"md5", d2}, {"size", 2}}}},
                   {"request_id", 5}};
    load({{"files", {file("/h/a", "two"), file("/h/b", "two"), file("/root", "one")}},
          {"dirs", {"/h/dir"}},
          {"faults", {{"/h", {{"body", answer.dump()}}}}}});
    std::string report = temp_file("odd-report.json");
    RunResult r = run({"--pause-ms", "0", "--delay", "150", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(requests("delete").empty());
    EXPECT_NE(r.err.find(">>>跳过条目. /elsewhere/f: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(">>>跳过条目. /h/nodigest: "), std::string::npos) << r.err;
    json rep = take_report(report);
    EXPECT_EQ(rep["skipped_entries"].size(), 2u);
    ASSERT_EQ(rep["digest_conflicts"].size(), 1u);
    EXPECT_EQ(rep["digest_conflicts"][0]["md5"], d2);
    EXPECT_EQ(rep["digest_conflicts"][0]["paths"].size(), 2u);
    // The directory with an md5 was listed as a directory.
    std::size_t dir_lists = 0;
    for (const auto& req : requests("list"))
        dir_lists += req["target"].get<std::string>().find("dir=%2Fh%2Fdir&") != std::string::npos;
    EXPECT_EQ(dir_lists, 1u);
}

// A listing that trickles in a byte at a time cannot hold the run: --timeout bounds each request as a whole.
TEST_F(ClientEndToEnd, ATricklingAnswerEndsAtTheDeadline) {
    load({{"files", {file("/a", "m"), file("/b", "m")}}, {"faults", {{"/", {{"trickle_ms", 400}}}}}});
    auto start = std::chrono::steady_clock::now();
    RunResult r = run({"--pause-ms", "0", "--timeout", "1"});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.code, 5) << r.err;
    // Four tries of a second each and the pauses between them; the whole answer would take over a minute.
    EXPECT_LT(seconds, 15) << r.err;
    EXPECT_EQ(requests("list").size(), 4u);
    EXPECT_TRUE(requests("delete").empty());
}

TEST_F(ClientEndToEnd, WithoutALoginThereIsNoTokenAndNoListing) {
    load({{"files", {file("/a", "m"), file("/b", "m")}}});
    RunResult r = run({"--pause-ms", "0"}, "PANWEB=1");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(lines("参数获取失败,请重试!\r\n")), std::string::npos) << r.err;
    // The line after it says why, naming the origin: the page holds no token.
    EXPECT_NE(
        r.err.find(lines("参数获取失败,请重试!\r\nvestrel: the home page of " + url_ + " holds no token")),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(requests("list").empty());
    r = run({"--pause-ms", "0"}, "NBSID=only");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              lines("读取网盘参数失败,请重试!\r\nvestrel: the cookie file " + temp_file("cookies.txt") +
                    " cannot be used: it holds no PANWEB cookie, the service's login cookie: log in to the "
                    "service in a browser and copy the Cookie header again\r\n"));
}

TEST_F(ClientEndToEnd, AnEntryRepeatedAcrossPagesIsNeverItsOwnCopy) {
    // 151 files; the first page answered is the listing as it stood before the newest file came, so the
    // second page repeats the last entry of the first.
    json files = json::array();
    for (int i = 0; i < 151; ++i)
        files.push_back(file("/shift/f" + std::to_string(100 + i), "s" + std::to_string(i), 1600000000 + i));
    files.push_back(file("/root copy", "s3", 1500000000));
    json page1 = {{"errno", 0}, {"list", json::array()}, {"request_id", 1}};
    // Newest first: f250 is the newest; the old listing lacks it and starts at f249.
    for (int i = 149; i >= 50; --i)
        page1["list"].push_back({{"unlist", 0},
                                 {"isdir", 0},
                                 {"path", "/shift/f" + std::to_string(100 + i)},
                                 {"server_filename", "f" + std::to_string(100 + i)},
                                 {"md5", digest("s" + std::to_string(i))}});
    load({{"files", files}, {"faults", {{"/shift", {{"body", page1.dump()}, {"times", 1}}}}}});
    RunResult r = run({"--pause-ms", "0", "--delay", "150"});
    ASSERT_EQ(r.code, 0) << r.err;
    // f150 stood last on page 1 and first on page 2; it stays, as does every other file of /shift.
    std::vector<std::string> left = files_left();
    EXPECT_EQ(left.size(), 151u);
    std::vector<json> deletes = requests("delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["body"], "filelist=%5B%22%2Froot+copy%22%5D");
}

// The service wants 300 ms between deletes, the client waits 100: the throttled deletes are tried again,
// slower, until every one has gone.
TEST_F(ClientEndToEnd, AThrottledRunStillDeletesEverything) {
    json files = json::array();
    for (int i = 0; i < 6; ++i)
        files.push_back(file("/r/f" + std::to_string(i), "same", 1600000000 + i));
    load({{"files", files}, {"delete_interval_ms", 300}});
    std::string report = temp_file("rate-report.json");
    RunResult r = run({"--pause-ms", "0", "--delay", "100", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_left(), std::vector<std::string>{"/r/f0"});
    EXPECT_NE(r.err.find(">>成功干掉了5个重复文件哦~"), std::string::npos) << r.err;
    std::size_t too_fast = 0;
    for (const auto& req : requests("delete"))
        too_fast += req.contains("errno") && req["errno"] == 111;
    EXPECT_GT(too_fast, 0u);
    json rep = take_report(report);
    EXPECT_EQ(rep["counts"]["deleted"], 5);
    EXPECT_EQ(rep["counts"]["failed"], 0);
}

// A delete carried out whose answer was lost: the directory is listed again, the file is gone, and the run
// counts it deleted. A delete the service refuses makes the exit code 7.
TEST_F(ClientEndToEnd, ALostAnswerIsResolvedAndAFailedDeleteTellsInTheExitCode) {
    load({{"files",
           {file("/l/new", "lost", 1600000003), file("/l/mid", "lost", 1600000002),
            file("/l/old", "lost", 1600000001)}},
          {"faults", {{"/l/new", {{"lose_answer", true}, {"times", 1}}}}}});
    std::string report = temp_file("lost-report.json");
    RunResult r = run({"--pause-ms", "0", "--delay", "150", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_left(), std::vector<std::string>{"/l/old"});
    std::size_t sent_new = 0;
    for (const auto& req : requests("delete"))
        sent_new += req["body"] == "filelist=%5B%22%2Fl%2Fnew%22%5D";
    EXPECT_EQ(sent_new, 1u); // gone when listed again: never sent twice
    json rep = take_report(report);
    EXPECT_EQ(rep["counts"]["deleted"], 2);
    EXPECT_EQ(rep["counts"]["unknown"], 0);

    load({{"files", {file("/f/a", "refused", 1600000002), file("/f/b", "refused", 1600000001)}},
          {"faults", {{"/f/a", {{"errno", -7}}}}}});
    r = run({"--pause-ms", "0", "--delay", "150"});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_NE(r.err.find("1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(files_left().size(), 2u);
}

// A stop ends the requests in flight: a root listing the service holds for 20 s does not hold the client.
TEST_F(ClientEndToEnd, TheInterruptKeyEndsARequestInFlightAtOnce) {
    load({{"files", {file("/slow/a", "x"), file("/b", "x")}}, {"faults", {{"/", {{"delay_ms", 20000}}}}}});
    RunResult r = run({"--pause-ms", "0"}, "\x01", "参数获取成功");
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_GE(r.seconds_after_interrupt, 0);
    EXPECT_LT(r.seconds_after_interrupt, 1.0) << r.err;
    EXPECT_TRUE(requests("delete").empty());
}

TEST_F(ClientEndToEnd, TheInterruptKeyStopsTheRunBetweenDeletes) {
    json files = json::array();
    for (int i = 0; i < 8; ++i)
        files.push_back(file("/i/f" + std::to_string(i), "same", 1600000000 + i));
    load({{"files", files}});
    RunResult r = run({"--pause-ms", "0", "--delay", "400"}, "\x01", "开始删除文件");
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("vestrel: stopped before the end"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(">>程序运行完毕"), std::string::npos);
    // The data timer looks every 150 ms: one or two deletes went before the stop, never all seven.
    std::size_t sent = requests("delete").size();
    EXPECT_GE(sent, 1u);
    EXPECT_LT(sent, 7u);
    EXPECT_EQ(files_left().size(), 8 - sent);
}

TEST_F(ClientEndToEnd, ADryRunSendsNoDelete) {
    load({{"files", {file("/a/x", "m", 1600000002), file("/a/y", "m", 1600000001), file("/b/z", "n")}}});
    std::string report = temp_file("dry-report.json");
    RunResult r = run({"--pause-ms", "0", "--dry-run", "--report", report});
    ASSERT_EQ(r.code, 0) << r.err;
    // The last lines say what would happen, never that nothing was deleted.
    EXPECT_NE(r.err.find(lines(">>dry run: would delete 1 duplicate files\r\n>>程序运行完毕\r\n")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("would delete 1 (dry run)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("成功干掉了"), std::string::npos);
    EXPECT_TRUE(requests("delete").empty());
    EXPECT_EQ(files_left().size(), 3u);
    EXPECT_NE(r.out.find(lines("[dry run: would delete, keeping]\r\n/a/x\t/a/y\r\n")), std::string::npos)
        << r.out;
    json rep = take_report(report);
    ASSERT_EQ(rep["duplicates"].size(), 1u);
    EXPECT_EQ(rep["duplicates"][0]["outcome"], "planned");
    EXPECT_EQ(rep["duplicates"][0]["kept"], "/a/y");
}

TEST_F(ClientEndToEnd, TheProgramItselfReportsByExitCode) {
    std::string client;
    {
        const char* dir = std::getenv("VESTREL_FIXTURES");
        ASSERT_NE(dir, nullptr);
        std::ifstream in(unix_path_for_this_platform(std::string(dir) + "/vestrel_client.path"));
        std::getline(in, client);
    }
    ASSERT_FALSE(client.empty());
    load({{"files", json::array()}});
    std::string out = temp_file("exe-out.txt"), err = temp_file("exe-err.txt");
    std::string cookies = temp_file("exe-cookies.txt");
    {
        std::ofstream c(cookies);
        c << cookies_;
    }
    auto run_exe = [&](const std::string& args) {
        std::string command =
            "\"" + unix_path_for_this_platform(client) + "\" " + args + " >\"" + out + "\" 2>\"" + err + "\"";
#ifdef _WIN32
        command = "\"" + command + "\""; // cmd /c strips one pair of quotes
#endif
        int status = std::system(command.c_str());
#ifndef _WIN32
        status = (status >> 8) & 0xFF; // a wait status: the exit code in its second byte
#endif
        return status;
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(run_exe("run --service " + url_ + " --pause-ms 0 --cookies-file \"" + cookies + "\""), 0)
        << read(err);
    EXPECT_NE(read(err).find(lines(">>程序运行完毕\r\n")), std::string::npos) << read(err);
    EXPECT_EQ(read(out), lines("\r\n[遍历文件]\r\n\r\n[文件删除]\r\n"));
    EXPECT_EQ(run_exe("run --threads 9"), 64);
    EXPECT_EQ(run_exe("run --service ftp://x"), 64);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::filesystem::remove(cookies);
}

// ---- plans, apply, limits and the journal --------------------------------------------------------------

// An account of five groups in several directories, with fixed file numbers so that it can be loaded again
// with changes. Groups: a (3 copies), b, c, d, e (2 copies each); one unique file.
json plan_account() {
    json files = json::array();
    long long id = 5000;
    auto add = [&](const std::string& path, const std::string& label) {
        json f = file(path, label);
        f["fs_id"] = ++id;
        files.push_back(f);
    };
    add("/p/a1", "a");
    add("/q/a2", "a");
    add("/q/a3", "a");
    add("/p/b1", "b");
    add("/r/b2", "b");
    add("/p/c1", "c");
    add("/r/c2", "c");
    add("/q/d1", "d");
    add("/r/d2", "d");
    add("/p/e1", "e");
    add("/q/e2", "e");
    add("/r/unique", "u");
    return {{"files", files}};
}

std::set<std::string> planned_deletions(const json& plan) {
    std::set<std::string> out;
    for (const auto& group : plan["groups"])
        for (const auto& entry : group["delete"])
            out.insert(entry["path"].get<std::string>());
    return out;
}

json read_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return json::parse(in, nullptr, false);
}

TEST_F(ClientEndToEnd, ADryRunsPlanIsWhatTheRealRunDeletes) {
    load(plan_account());
    std::string plan_file = temp_file("dry-plan.json");
    RunResult dry = run({"--pause-ms", "0", "--threads", "50", "--dry-run", "--plan", plan_file, "--keep",
                         "shallowest", "--protect", "/r"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(requests("delete").empty());
    json plan = read_json_file(plan_file);
    ASSERT_TRUE(plan.is_object());
    EXPECT_EQ(plan["version"], 1);
    EXPECT_EQ(plan["rules"], json({"keep shallowest", "protect /r"}));
    // /r is protected: nothing there goes; the groups kept there delete every other copy.
    const std::set<std::string> planned = planned_deletions(plan);
    EXPECT_EQ(planned, (std::set<std::string>{"/p/a1", "/q/a2", "/p/b1", "/p/c1", "/q/d1", "/p/e1"}));
    for (const auto& group : plan["groups"]) {
        EXPECT_EQ(group["keep"]["size"], 10);
        EXPECT_TRUE(group["keep"]["fs_id"].is_number());
    }

    std::string real_plan = temp_file("real-plan.json");
    std::string report = temp_file("real-report.json");
    RunResult real = run({"--pause-ms", "0", "--threads", "50", "--delay", "150", "--plan", real_plan,
                          "--keep", "shallowest", "--protect", "/r", "--report", report});
    ASSERT_EQ(real.code, 0) << real.err;
    std::vector<std::string> sent = deleted_paths();
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), planned);
    EXPECT_EQ(sent.size(), planned.size());
    EXPECT_EQ(read_json_file(real_plan)["groups"], plan["groups"]);
    json rep = take_report(report);
    ASSERT_EQ(rep["groups"].size(), plan["groups"].size());
    for (const auto& group : rep["groups"])
        EXPECT_TRUE(group["failed"].empty() && group["skipped"].empty()) << group.dump();
    std::filesystem::remove(plan_file);
    std::filesystem::remove(real_plan);
}

TEST_F(ClientEndToEnd, ApplyDeletesOnlyGroupsThatStillHold) {
    json account = plan_account();
    load(account);
    std::string plan_file = temp_file("apply-plan.json");
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_file}).code, 0);
    json plan = read_json_file(plan_file);
    std::map<std::string, json> group_of_md5;
    for (const auto& group : plan["groups"])
        group_of_md5[group["md5"]] = group;
    const std::string kept_b = group_of_md5[digest("b")]["keep"]["path"];
    const std::string gone_c = group_of_md5[digest("c")]["delete"][0]["path"];

    // Behind the plan: b's kept copy is deleted, a copy of c is replaced by other content, a new copy of d
    // is added in a directory the plan names.
    json changed = json::array();
    for (auto f : account["files"]) {
        if (f["path"] == kept_b)
            continue;
        if (f["path"] == gone_c) {
            f["md5"] = digest("other");
            f["fs_id"] = 9999;
        }
        changed.push_back(f);
    }
    json extra = file("/p/d-new", "d");
    extra["fs_id"] = 8888;
    changed.push_back(extra);
    load({{"files", changed}});

    std::string report = temp_file("apply-report.json");
    RunResult r = apply(plan_file, {"--pause-ms", "0", "--delay", "150", "--report", report});
    EXPECT_EQ(r.code, 7) << r.err; // finished, but groups were skipped
    std::vector<std::string> sent = deleted_paths();
    std::set<std::string> expected;
    for (const char* md5 : {"a", "e"})
        for (const auto& entry : group_of_md5[digest(md5)]["delete"])
            expected.insert(entry["path"].get<std::string>());
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), expected);
    // The list requests: one per directory the plan names, not one per file.
    EXPECT_EQ(requests("list").size(), 3u);
    json rep = take_report(report);
    std::size_t skipped_groups = 0;
    for (const auto& group : rep["groups"])
        if (!group["skipped"].empty()) {
            ++skipped_groups;
            EXPECT_TRUE(group["went"].empty());
            EXPECT_FALSE(group["skipped"][0]["why"].get<std::string>().empty());
        }
    EXPECT_EQ(skipped_groups, 3u);

    // A fresh plan of the changed account applies whole.
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_file}).code, 0);
    log_start_ = log_size();
    RunResult again = apply(plan_file, {"--pause-ms", "0", "--delay", "150"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(deleted_paths().size(), planned_deletions(read_json_file(plan_file)).size());
    std::filesystem::remove(plan_file);
}

TEST_F(ClientEndToEnd, AnEditedPlanThatKeepsNothingIsRefused) {
    load(plan_account());
    std::string plan_file = temp_file("edited-plan.json");
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_file}).code, 0);
    json plan = read_json_file(plan_file);
    // The kept copy moved to the deletions.
    plan["groups"][0]["delete"].push_back(plan["groups"][0]["keep"]);
    {
        std::ofstream out(plan_file, std::ios::binary);
        out << plan.dump();
    }
    RunResult r = apply(plan_file, {"--pause-ms", "0"});
    EXPECT_EQ(r.code, 65) << r.err;
    EXPECT_NE(r.err.find("keeps nothing"), std::string::npos) << r.err;
    plan["groups"][0].erase("keep");
    {
        std::ofstream out(plan_file, std::ios::binary);
        out << plan.dump();
    }
    EXPECT_EQ(apply(plan_file, {"--pause-ms", "0"}).code, 65);
    EXPECT_TRUE(requests("delete").empty());
    std::filesystem::remove(plan_file);
}

TEST_F(ClientEndToEnd, MaxDeleteHoldsEveryDeletionButWritesThePlan) {
    load(plan_account());
    std::string plan_file = temp_file("max-plan.json");
    RunResult r = run({"--pause-ms", "0", "--plan", plan_file, "--max-delete", "5"});
    EXPECT_EQ(r.code, 9) << r.err;
    EXPECT_NE(r.err.find("6 deletions planned, more than --max-delete 5 allows: nothing deleted"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(requests("delete").empty());
    EXPECT_EQ(planned_deletions(read_json_file(plan_file)).size(), 6u);
    EXPECT_EQ(apply(plan_file, {"--pause-ms", "0", "--max-delete", "5"}).code, 9);
    EXPECT_TRUE(requests("delete").empty());
    RunResult enough = run({"--pause-ms", "0", "--delay", "150", "--max-delete", "6"});
    EXPECT_EQ(enough.code, 0) << enough.err;
    EXPECT_EQ(deleted_paths().size(), 6u);
    std::filesystem::remove(plan_file);
}

TEST_F(ClientEndToEnd, AnApplyStoppedHalfWayGoesOnFromItsJournal) {
    load(plan_account());
    std::string plan_file = temp_file("resume-plan.json");
    std::string journal = temp_file("resume-journal.jsonl");
    std::filesystem::remove(journal);
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_file}).code, 0);
    const std::set<std::string> planned = planned_deletions(read_json_file(plan_file));
    ASSERT_EQ(planned.size(), 6u);

    RunResult first = apply(plan_file, {"--pause-ms", "0", "--delay", "150", "--journal", journal}, 2);
    EXPECT_EQ(first.code, 130) << first.err;
    std::size_t sent_first = deleted_paths().size();
    EXPECT_GE(sent_first, 2u);
    EXPECT_LT(sent_first, planned.size());
    {
        std::ifstream in(journal, std::ios::binary);
        std::string line;
        std::size_t lines = 0;
        // The first line names the plan; each after it one path of a delete request.
        ASSERT_TRUE(std::getline(in, line));
        json header = json::parse(line, nullptr, false);
        EXPECT_TRUE(header.is_object() && header.contains("plan") && header["deletions"] == 6) << line;
        while (std::getline(in, line)) {
            json item = json::parse(line, nullptr, false);
            ASSERT_TRUE(item.is_object()) << line;
            for (const char* key : {"path", "fs_id", "md5", "kept", "outcome", "errno", "request", "time"})
                EXPECT_TRUE(item.contains(key)) << key << " " << line;
            ++lines;
        }
        EXPECT_GE(lines, 2u);
    }

    RunResult second = apply(plan_file, {"--pause-ms", "0", "--delay", "150", "--journal", journal});
    EXPECT_EQ(second.code, 0) << second.err;
    std::vector<std::string> sent = deleted_paths();
    std::map<std::string, int> times;
    for (const auto& path : sent)
        ++times[path];
    for (const auto& [path, count] : times)
        EXPECT_EQ(count, 1) << path << " was sent " << count << " times";
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), planned);
    std::set<std::string> left;
    for (const auto& path : files_left())
        left.insert(path);
    for (const auto& path : planned)
        EXPECT_EQ(left.count(path), 0u) << path;
    EXPECT_EQ(left.size(), 6u);
    std::filesystem::remove(plan_file);
    std::filesystem::remove(journal);
}

// ---- several paths per delete request ------------------------------------------------------------------

// The paths of each delete request logged since the account was loaded, with its errno (none: -1000).
struct LoggedDelete {
    std::vector<std::string> paths;
    int errno_value = -1000;
};

std::vector<LoggedDelete> logged_deletes(const std::vector<json>& requests) {
    std::vector<LoggedDelete> out;
    for (const auto& req : requests) {
        LoggedDelete d;
        std::string body = req["body"];
        std::string value = body.substr(body.find('=') + 1);
        std::replace(value.begin(), value.end(), '+', ' ');
        auto array = json::parse(url_decode(value, true), nullptr, false);
        if (array.is_array())
            for (const auto& item : array)
                d.paths.push_back(item.get<std::string>());
        if (req.contains("errno"))
            d.errno_value = req["errno"];
        out.push_back(std::move(d));
    }
    return out;
}

// Nine groups of three copies in three directories: 18 duplicates; with --keep newest the copies in /b2
// stay.
json batch_account(json faults = json::object(), int max_batch = 0) {
    json files = json::array();
    for (int g = 0; g < 9; ++g)
        for (int c = 0; c < 3; ++c)
            files.push_back(file("/b" + std::to_string(c) + "/g" + std::to_string(g),
                                 "batch-g" + std::to_string(g), 1600000000 + c));
    json account = {{"files", files}, {"faults", faults}};
    if (max_batch > 0)
        account["max_batch"] = max_batch;
    return account;
}

// One request per batch of planned deletions; each path's outcome and request in the report.
TEST_F(ClientEndToEnd, DeletesGoInBatchesAndTheReportNamesEachPathsRequest) {
    load(batch_account());
    std::string report = temp_file("batch-report.json");
    RunResult r = run({"--pause-ms", "0", "--delay", "120", "--batch", "5", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(files_left().size(), 9u);
    const auto deletes = logged_deletes(requests("delete"));
    std::size_t accepted = 0;
    for (const auto& d : deletes) {
        EXPECT_LE(d.paths.size(), 5u);
        accepted += d.errno_value == 0 ? 1 : 0;
    }
    EXPECT_EQ(accepted, 4u); // 5 + 5 + 5 + 3
    json rep = take_report(report);
    EXPECT_EQ(rep["settings"]["batch"], 5);
    EXPECT_EQ(rep["counts"]["deleted"], 18);
    std::map<int, int> per_request;
    for (const auto& d : rep["duplicates"]) {
        EXPECT_EQ(d["outcome"], "deleted");
        ++per_request[d["request"].get<int>()];
    }
    for (const auto& [request, count] : per_request)
        EXPECT_LE(count, 5) << request;
}

// The answer table against the simulator: "no such file" for one path of a request, an answer lost after
// the work, an info list naming a path outside the request, and a list too long.
TEST_F(ClientEndToEnd, EachAnswerToABatchSettlesItsPaths) {
    struct Case {
        const char* name;
        json faults;
        int max_batch;
        int deleted, gone;
        const char* log;
    };
    const Case cases[] = {
        {"no such file for one path",
         {{"/b0/g1", {{"body", R"({"errno":12,"info":[{"errno":-9,"path":"/b0/g1"}]})"}, {"status", 200}}}},
         0,
         17,
         1,
         "1 duplicates were gone already (no such file)"},
        {"an answer lost after the work",
         {{"/b1/g4", {{"lose_answer", true}, {"times", 1}}}},
         0,
         18,
         0,
         nullptr},
        {"a malformed info list",
         {{"/b0/g2",
           {{"body", R"({"errno":12,"info":[{"errno":-9,"path":"/elsewhere"}]})"},
            {"status", 200},
            {"times", 1}}}},
         0,
         18,
         0,
         nullptr},
        {"a list too long", json::object(), 4, 18, 0,
         "the service refused 9 paths in one delete request (errno 2): at most 4 per request from now on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(batch_account(c.faults, c.max_batch));
        std::string report = temp_file("batch-table.json");
        RunResult r = run(
            {"--pause-ms", "0", "--delay", "120", "--batch", "9", "--keep", "newest", "--report", report});
        EXPECT_EQ(r.code, 0) << r.err;
        json rep = take_report(report);
        EXPECT_EQ(rep["counts"]["deleted"], c.deleted);
        EXPECT_EQ(rep["counts"]["gone"], c.gone);
        EXPECT_EQ(rep["counts"]["failed"], 0);
        EXPECT_EQ(rep["counts"]["unknown"], 0);
        if (c.log != nullptr) {
            EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
        }
        // No path carried out twice, and every digest keeps a copy.
        std::map<std::string, int> carried;
        for (const auto& d : logged_deletes(requests("delete"))) {
            if (d.errno_value != 0)
                continue;
            for (const auto& path : d.paths) {
                EXPECT_EQ(++carried[path], 1) << path;
            }
        }
        std::set<std::string> digests;
        for (const auto& path : files_left())
            digests.insert(path.substr(path.rfind('/')));
        EXPECT_EQ(digests.size(), 9u);
    }
}

TEST_F(ClientEndToEnd, AJournalOfAnotherPlanIsRefusedAndOneOfTheSamePlanResumesWithBatches) {
    load(plan_account());
    std::string plan_a = temp_file("journal-plan-a.json"), plan_b = temp_file("journal-plan-b.json");
    std::string journal = temp_file("journal-of-a.jsonl");
    std::filesystem::remove(journal);
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_a}).code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // another creation time
    ASSERT_EQ(run({"--pause-ms", "0", "--dry-run", "--plan", plan_b}).code, 0);
    const std::set<std::string> planned = planned_deletions(read_json_file(plan_a));

    RunResult first =
        apply(plan_a, {"--pause-ms", "0", "--delay", "150", "--batch", "2", "--journal", journal}, 2);
    EXPECT_EQ(first.code, 130) << first.err;
    const std::string created_a = read_json_file(plan_a)["created"];

    RunResult other = apply(plan_b, {"--pause-ms", "0", "--journal", journal});
    EXPECT_EQ(other.code, 64) << other.err;
    EXPECT_NE(other.err.find(journal + " is the journal of another plan (created " + created_a + ")"),
              std::string::npos)
        << other.err;
    RunResult run_too = run({"--pause-ms", "0", "--journal", journal});
    EXPECT_EQ(run_too.code, 64) << run_too.err;

    RunResult second =
        apply(plan_a, {"--pause-ms", "0", "--delay", "150", "--batch", "2", "--journal", journal});
    EXPECT_EQ(second.code, 0) << second.err;
    std::map<std::string, int> carried;
    for (const auto& d : logged_deletes(requests("delete")))
        if (d.errno_value == 0)
            for (const auto& path : d.paths)
                ++carried[path];
    for (const auto& [path, count] : carried)
        EXPECT_EQ(count, 1) << path << " was deleted " << count << " times";
    std::set<std::string> went;
    for (const auto& [path, count] : carried)
        went.insert(path);
    EXPECT_EQ(went, planned);
    // One first line only, though the journal was opened twice.
    std::ifstream in(journal, std::ios::binary);
    std::string line;
    int headers = 0;
    while (std::getline(in, line))
        headers += line.find("\"journal\":1") != std::string::npos ? 1 : 0;
    EXPECT_EQ(headers, 1);
    in.close();

    // A run that writes no plan file binds its journal to its own plan all the same, so that it is told
    // apart from any other plan's.
    load(plan_account());
    std::string run_journal = temp_file("journal-of-a-run.jsonl");
    std::filesystem::remove(run_journal);
    RunResult unplanned = run({"--pause-ms", "0", "--journal", run_journal});
    EXPECT_EQ(unplanned.code, 0) << unplanned.err;
    std::ifstream run_in(run_journal, std::ios::binary);
    std::string header_line;
    std::getline(run_in, header_line);
    EXPECT_EQ(json::parse(header_line, nullptr, false).value("journal", 0), 1) << header_line;
    run_in.close();
    std::filesystem::remove(run_journal);
    std::filesystem::remove(plan_a);
    std::filesystem::remove(plan_b);
    std::filesystem::remove(journal);
}

} // namespace
} // namespace vestrel::cli

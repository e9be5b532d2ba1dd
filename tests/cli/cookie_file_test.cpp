// The login cookies as people hand them over, the loopback rule for plain-http origins, the cause lines of a
// failed start, and the report's temporary file.
#include "cli/console.h"
#include "cli/cookie_file.h"
#include "cli/diagnosis.h"
#include "cli/options.h"
#include "cli/report.h"
#include "engine/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vestrel::cli {
namespace {

// Matches any substring, so each case below needs to give only a fragment of the expected message.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each case either yields the normalised Cookie header or is unusable with a message fragment.
// Across the cases, a byte-order mark and a case-insensitive "Cookie:" prefix are dropped, and CR,
// LF or CRLF line breaks become "; " separators. Control bytes are refused with their hex value
// and line number. A Netscape export keeps only the lines whose domain matches the host, in file
// order, including those marked #HttpOnly_.
TEST(LoginCookies, ReadAsPeopleProduceThem) {
    struct Case {
        std::string raw;
        const char* cookies; // nullptr: not usable
        const char* problem; // a part of the message when not usable
    };
    // Only used to filter Netscape-format lines; plain header text is taken whatever domain it
    // came from.
    const std::string host = "pan.nimbara.com";
    const std::string netscape = "# Netscape HTTP Cookie File\n"
                                 "# a comment\n"
                                 "\n"
                                 ".nimbara.com\tTRUE\t/\tTRUE\t0\tNBSESS\tb1\n"
                                 "#HttpOnly_pan.nimbara.com\tFALSE\t/\tTRUE\t0\tPANWEB\tp1\n"
                                 "other.example\tFALSE\t/\tFALSE\t0\tSECRET\ts1\n"
                                 "evilnimbara.com\tFALSE\t/\tFALSE\t0\tX\tx1\n"
                                 "sub.pan.nimbara.com\tFALSE\t/\tFALSE\t0\tY\ty1\n";
    const Case cases[] = {
        {"PANWEB=1; NBSESS=2", "PANWEB=1; NBSESS=2", nullptr},
        {"  PANWEB=1; NBSESS=2 \r\n", "PANWEB=1; NBSESS=2", nullptr},
        {"\xEF\xBB\xBFPANWEB=1", "PANWEB=1", nullptr},
        {"Cookie: PANWEB=1; a=2", "PANWEB=1; a=2", nullptr},
        {"cookie:PANWEB=1", "PANWEB=1", nullptr},
        {"\xEF\xBB\xBF"
         "Cookie: a=1;\r\nPANWEB=2;\r\n\r\nb=3\n",
         "a=1; PANWEB=2; b=3", nullptr},
        {"a=1\rPANWEB=2", "a=1; PANWEB=2", nullptr},
        {"PANWEB=1\x1b[2J", nullptr, "control character (byte 0x1B on line 1)"},
        {"a=1\nPANWEB=1\x01", nullptr, "byte 0x01 on line 2"},
        {std::string("PANWEB=1\0b=2", 12), nullptr, "byte 0x00"},
        {"NBSESS=1; other=2", nullptr, "no PANWEB cookie"},
        {"XPANWEB=1; PANWEBX=2", nullptr, "no PANWEB cookie"},
        {"PANWEB=", nullptr, "no PANWEB cookie"},
        {"  \r\n ", nullptr, "empty"},
        {netscape, "NBSESS=b1; PANWEB=p1", nullptr},
        {"\xEF\xBB\xBF" + netscape, "NBSESS=b1; PANWEB=p1", nullptr},
        {"other.example\tFALSE\t/\tFALSE\t0\tPANWEB\ts1\n", nullptr, "no cookie for pan.nimbara.com (1 for"},
        {"pan.nimbara.com\tFALSE\t/\tFALSE\t0\tNBSESS\tb\n", nullptr, "but no PANWEB cookie"},
        {"# Netscape HTTP Cookie File\npan.nimbara.com\tFALSE\t/\n", nullptr, "line 2"},
    };
    for (const auto& c : cases) {
        const LoginCookies got = read_login_cookies(c.raw, host);
        // The problem text is streamed so that a failing case shows why the input was judged as it
        // was.
        EXPECT_EQ(got.usable, c.cookies != nullptr) << c.raw << " -> " << got.problem;
        if (c.cookies != nullptr) {
            EXPECT_EQ(got.cookies, c.cookies) << c.raw;
        } else {
            EXPECT_TRUE(contains(got.problem, c.problem)) << c.raw << " -> " << got.problem;
            // An unusable result carries no partial cookies, and its message stays one line that
            // never echoes a cookie value.
            EXPECT_EQ(got.cookies, "");
            EXPECT_FALSE(contains(got.problem, "PANWEB=")) << "a message never shows the cookies";
            EXPECT_FALSE(contains(got.problem, "\n"));
        }
    }
}

// Matching ignores letter case. A leading dot or the subdomains flag lets the host sit below the
// domain, but only at a dot boundary, so "evilnimbara.com" never matches "nimbara.com". A domain
// deeper than the host and an empty domain never match.
TEST(LoginCookies, DomainsOfACookiesTxtExport) {
    struct Case {
        const char* domain;
        bool subdomains;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"pan.nimbara.com", false, "pan.nimbara.com", true},
        {"PAN.Nimbara.com", false, "pan.nimbara.com", true},
        {".nimbara.com", false, "pan.nimbara.com", true},
        {"nimbara.com", true, "pan.nimbara.com", true},
        {"nimbara.com", false, "pan.nimbara.com", false},
        {".pan.nimbara.com", false, "pan.nimbara.com", true},
        {"evilnimbara.com", true, "nimbara.com", false},
        {".com", false, "nimbara.com", true},
        {"sub.pan.nimbara.com", true, "pan.nimbara.com", false},
        {"", true, "pan.nimbara.com", false},
        {"127.0.0.1", false, "127.0.0.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cookie_domain_matches(c.domain, c.subdomains, c.host), c.matches)
            << c.domain << " " << c.host;
    // origin_host strips the scheme and port, and for IPv6 the brackets too.
    EXPECT_EQ(origin_host("https://pan.nimbara.com"), "pan.nimbara.com");
    EXPECT_EQ(origin_host("http://127.0.0.1:8080"), "127.0.0.1");
    EXPECT_EQ(origin_host("http://[::1]:8080"), "::1");
}

// Any https origin passes, while plain http passes only for loopback: 127.x.y.z in plain decimal
// with each part at most 255, "localhost" in any case, or [::1]. Hex forms, out-of-range parts and
// names that only begin with a loopback name are refused.
TEST(ClientOrigins, PlainHttpOnlyOnThisMachine) {
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"https://pan.nimbara.com", true},
        {"https://10.0.0.5:8443", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://localhost:9", true},
        {"http://LocalHost", true},
        {"http://[::1]:8080", true},
        {"http://pan.nimbara.com", false},
        {"http://10.0.0.5", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.evil.test", false},
        {"http://localhost.evil.test", false},
        {"http://127.0.0.256", false},
        {"http://[::2]", false},
        {"http://0x7f.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(origin_allowed(c.origin), c.allowed) << c.origin;
}

TEST(FailureCauses, ATokenFailureSaysWhy) {
    struct Case {
        const char* status;
        std::string page;
        const char* says;
    };
    const Case cases[] = {
        {"711 发送请求失败!", "", "could not be reached (711 发送请求失败!)"},
        {"712 服务器未响应!", "", "could not be reached"},
        {"713 读取数据失败!", "", "failed (713 读取数据失败!)"},
        {"302 Found", "", "answered \"302 Found\""},
        {"200 OK", "<html>please log in</html>", "holds no token: the login has probably expired"},
        {"200 OK", "{\"bdstoken\":\"\"}", "holds no token"},
        {"200 OK", "x \"bdstoken\":\"abc\" y", "passing fault"},
        {"", "", "gave no answer"},
    };
    // Every cause line names the origin, whichever branch produced it: an unreachable service, a
    // failed read, an unexpected status, a page without a token, a page with one, or an empty
    // status.
    for (const auto& c : cases) {
        const std::string line = token_failure_cause("https://pan.nimbara.com", c.status, c.page);
        EXPECT_TRUE(contains(line, c.says)) << c.status << " -> " << line;
        EXPECT_TRUE(contains(line, "https://pan.nimbara.com")) << line;
    }
    // Nothing listens on port 1 of this machine: the probe says the service could not be reached.
    const std::string probe = probe_token_failure("http://127.0.0.1:1", "PANWEB=secret", 5);
    EXPECT_TRUE(contains(probe, "could not be reached")) << probe;
    EXPECT_FALSE(contains(probe, "secret"));
}

// write_file_atomically must first try the temporary name "<target>.tmp-<pid>-0". If a file
// already sits there, it must neither write through nor remove it, and must still end with the
// target in place.
TEST(ClientReport, TheTemporaryFileIsNewAndNeverWrittenThrough) {
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs of this test in separate folders; removing first clears
    // a folder left by an earlier process with the same id.
    const fs::path dir = fs::temp_directory_path() / ("vestrel-report-excl-" + std::to_string(process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "report.json").string();
    // A file already under the first temporary name (as another user could plant one): left alone.
    const std::string planted = target + ".tmp-" + std::to_string(process_id()) + "-0";
    {
        std::ofstream out(planted);
        out << "planted";
    }
    std::string message;
    ASSERT_TRUE(write_file_atomically(target, "{\"new\":1}\n", message)) << message;
    std::string planted_text, target_text;
    // getline drops the trailing newline, which is why the target is compared without "\n".
    std::getline(std::ifstream(planted), planted_text);
    std::getline(std::ifstream(target), target_text);
    EXPECT_EQ(planted_text, "planted");
    EXPECT_EQ(target_text, "{\"new\":1}");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++files;
    // Two entries means the planted file plus the report: the temporary copy was renamed or
    // removed, not left beside them.
    EXPECT_EQ(files, 2u) << "no temporary file is left behind";

    bool exists = false;
    // An existing path makes create_new_file return nullptr and set exists, so it never opens an
    // existing file.
    EXPECT_EQ(create_new_file(target, exists), nullptr);
    EXPECT_TRUE(exists);
    // A missing parent directory fails the write and fills in the message, rather than creating
    // the directory.
    EXPECT_FALSE(write_file_atomically((dir / "no-such-dir" / "r.json").string(), "x", message));
    EXPECT_FALSE(message.empty());
    fs::remove_all(dir);
}

} // namespace
} // namespace vestrel::cli

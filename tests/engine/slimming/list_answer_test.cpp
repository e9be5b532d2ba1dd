// A list answer read in one pass gives every text that reading it member by member gives.
#include "engine/list_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrel {
namespace {

std::string entry(const std::string& members) {
    return "{\"unlist\":0,\"isdir\":0,\"path\":\"/a/x\",\"md5\":\"0123456789abcdef0123456789abcdef\"" +
           (members.empty() ? std::string() : "," + members) + "}";
}

TEST(ListAnswer, OnePassAgreesWithTheFullReading) {
    const std::vector<std::string> answers = {
        R"({"errno":0,"list":[]})",
        "{\"errno\":0,\"list\":[" + entry(R"("fs_id":300000000001,"size":12,"server_mtime":1700000000)") +
            "," + entry(R"("isdir":1,"md5":"","path":"/a/d")") + "],\"request_id\":5}",
        // Texts as get_text gives them: numbers, booleans, null, strings, repeated members.
        "{\"errno\":\"0\",\"list\":[" + entry(R"("size":"12","fs_id":"x","isdir":true,"server_mtime":null)") +
            "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("size":-3,"size":18446744073709551615,"md5":"A","md5":"b")") +
            "]}",
        R"({"errno":0,"errno":-9,"list":[]})",
        R"({"errno":null,"list":[]})",
        R"({"errno":false})",
        R"({"errno":1.0,"list":[]})",
        R"({"errno":{"a":1},"list":[]})",
        R"({"errno":"12x"})",
        // Entries end at the first element without an unlist text.
        "{\"errno\":0,\"list\":[" + entry("") + ",{\"path\":\"/a/y\"}," + entry("") + "]}",
        "{\"errno\":0,\"list\":[" + entry("") + ",null," + entry("") + "]}",
        "{\"errno\":0,\"list\":[" + entry("") + ",[1]," + entry("") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("unlist":null)") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("unlist":false)") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("unlist":"")") + "]}",
        // Fields the listing keeps that are objects, arrays or fractions; nested members it does not keep.
        "{\"errno\":0,\"list\":[" + entry(R"("size":1.5)") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("path":{"x":1})") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("md5":["a"])") + "]}",
        "{\"errno\":0,\"list\":[" + entry(R"("thumbs":{"url":"u","size":[1,2],"md5":"no"},"ratio":0.5)") +
            "]}",
        // A list that is no array, given twice, or absent; entries elsewhere do not count.
        R"({"errno":0,"list":{"0":{"unlist":0,"path":"/a/x"}}})",
        R"({"errno":0,"list":5})",
        R"({"errno":0,"list":null})",
        "{\"errno\":0,\"list\":[" + entry("") + "],\"list\":[]}",
        "{\"errno\":0,\"other\":[" + entry("") + "],\"list\":[" + entry("") + "]}",
        "{\"errno\":0,\"info\":{\"list\":[" + entry("") + "]}}",
        R"({"errno":0})",
        // Not an object, not JSON, cut short, bytes that are not UTF-8.
        "[{\"errno\":0}]",
        "null",
        "0",
        "\"text\"",
        "",
        "<html>502 Bad Gateway</html>",
        R"({"errno":0,"list":[{"unlist":0,"path":"/a/x")",
        "{\"errno\":0,\"list\":[" + entry("") + "]} trailing",
        "{\"errno\":0,\"list\":[{\"unlist\":0,\"path\":\"/a/\xff\"}]}",
        "{\"errno\":0,\"list\":[" + entry(R"("path":"/a/\u00e9\u0000\ud83d\ude00")") + "]}",
        // Deep nesting beside the entries.
        "{\"errno\":0,\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",\"list\":[" + entry("") +
            "]}",
    };
    for (const auto& answer : answers) {
        const ListAnswer quick = read_list_answer(answer);
        const ListAnswer full = read_list_answer_fully(answer);
        EXPECT_TRUE(quick == full) << answer << "\nerrno " << quick.errno_text << " / " << full.errno_text
                                   << ", count " << quick.count << " / " << full.count << ", items "
                                   << quick.items.size() << " / " << full.items.size();
    }
}

} // namespace
} // namespace vestrel

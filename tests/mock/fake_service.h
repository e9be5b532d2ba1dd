#pragma once
// A fake cloud-disk service behind the engine's ServiceHttp seam: a directory tree in memory, the list API
// with pages of 100, the delete API, the home page with a token, per-directory faults, a request log and
// counts of requests in flight. No HTTP is involved.

#include "engine/service.h"
#include "web/encodings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::testing {

struct FakeEntry {
    std::string path;
    std::string md5;      // empty for a directory
    long long size = -1;  // not given when negative
    long long mtime = -1; // server_mtime, not given when negative
    long long fs_id = -1; // not given when negative
};

// A usable digest for a short label: the label's bytes in hexadecimal, padded with "0" to 32 digits (labels
// of up to 16 bytes; different labels give different digests, letter case included).
inline std::string digest(const std::string& label) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : label.substr(0, 16)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out.resize(32, '0');
    return out;
}

struct FakeRequest {
    std::string url;
    HttpMethod method = HttpMethod::get;
    std::string body;
    std::string cookies;
    bool cookies_supplied = false;
    HttpBounds bounds;
};

class FakeService : public ServiceHttp {
public:
    std::string origin = "http://fake.test";
    std::string home_page = "<html><script>var pageData={\"bdstoken\":\"tok123\",\"x\":1};</script></html>";
    std::string set_cookie;         // merged into the caller's cookies by every answer (e.g. "fresh=1")
    std::atomic<int> latency_ms{0}; // per request; may change while a run goes on
    // A service (or a back end) that does not notice a request's cancel flag: the latency runs its course.
    std::atomic<bool> ignores_cancel{false};
    int page_size = 100;
    // Raw answers that replace a directory's listing (garbage, an errno), by directory path.
    std::map<std::string, std::string> list_overrides;
    // The answer to a delete of `path`; by default success, and the file leaves the tree.
    std::function<std::string(const std::string& path)> delete_answer;
    // Called first for every request: when it returns true, its answer and status are the request's.
    std::function<bool(const std::string& url, const std::string& body, std::string& answer,
                       std::string& status)>
        intercept;
    // The same with the whole response in hand (headers such as Retry-After, a body cut short, an error).
    std::function<bool(const HttpRequest& request, HttpResponse& response)> respond;
    // A delete request naming more paths than this is refused whole with errno 2.
    std::size_t max_batch = 100;

    // Adds a file or directory under `dir`, after its earlier entries (the service's order). A file's md5 is
    // made from `label` (digest()); equal labels are copies.
    void add_file(const std::string& dir, const std::string& name, const std::string& label,
                  long long size = -1, long long mtime = -1) {
        std::lock_guard<std::mutex> lock(lock_);
        tree_[dir].push_back({join(dir, name), digest(label), size, mtime, next_fs_id_++});
    }
    // Replaces a file's content as an upload over it would: a new digest and a new fs_id.
    void replace_file(const std::string& path, const std::string& label) {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& [dir, entries] : tree_)
            for (auto& e : entries)
                if (e.path == path && !e.md5.empty()) {
                    e.md5 = digest(label);
                    e.fs_id = next_fs_id_++;
                }
    }
    void add_dir(const std::string& dir, const std::string& name) {
        std::lock_guard<std::mutex> lock(lock_);
        tree_[dir].push_back({join(dir, name), ""});
        tree_.try_emplace(join(dir, name));
    }
    // Adds an entry exactly as given (for repeated or odd entries).
    void add_raw(const std::string& dir, FakeEntry entry) {
        std::lock_guard<std::mutex> lock(lock_);
        tree_[dir].push_back(std::move(entry));
    }

    std::vector<FakeRequest> requests() const {
        std::lock_guard<std::mutex> lock(lock_);
        return requests_;
    }
    std::vector<std::string> deleted() const {
        std::lock_guard<std::mutex> lock(lock_);
        return deleted_;
    }
    // The path of every delete request sent, in order of arrival (every path of a request of several).
    std::vector<std::string> delete_requests() const {
        std::vector<std::string> out;
        for (const auto& batch : delete_batches())
            out.insert(out.end(), batch.begin(), batch.end());
        return out;
    }
    // The paths of each delete request, in order of arrival.
    std::vector<std::vector<std::string>> delete_batches() const {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::vector<std::string>> out;
        for (const auto& r : requests_)
            if (r.url.find("/api/filemanager?") != std::string::npos)
                out.push_back(body_paths(r.body));
        return out;
    }
    // Removes a file from the tree as the service would on its own delete.
    void remove_file(const std::string& path) {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& [dir, entries] : tree_)
            std::erase_if(entries, [&](const FakeEntry& e) { return e.path == path && !e.md5.empty(); });
    }
    // Every file path still in the tree, sorted.
    std::vector<std::string> remaining_files() const {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::string> out;
        for (const auto& [dir, entries] : tree_)
            for (const auto& e : entries)
                if (!e.md5.empty())
                    out.push_back(e.path);
        std::sort(out.begin(), out.end());
        return out;
    }
    int max_lists_in_flight() const { return max_lists_.load(); }
    int max_deletes_in_flight() const { return max_deletes_.load(); }
    bool lists_and_deletes_overlapped() const { return overlap_.load(); }

    HttpResponse request(HttpRequest request) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back({request.url, request.method, request.body, request.cookies.value_or(""),
                                 request.cookies.has_value(), request.bounds});
        }
        HttpResponse response;
        response.status = "200 OK";
        if (respond && respond(request, response))
            return response;
        if (intercept && intercept(request.url, request.body, response.text, response.status)) {
            response.error = http_error_of(response.status);
            return response;
        }
        if (!serve(request, response.text, response.status)) {
            response.status = http_error_no_response;
            response.error = HttpError::no_response;
            return response;
        }
        if (request.cookies && !set_cookie.empty())
            response.cookies = set_cookie + (request.cookies->empty() ? "" : "; " + *request.cookies);
        return response;
    }

    static std::string query_value(const std::string& query, const std::string& key) {
        std::size_t pos = 0;
        while (pos <= query.size()) {
            std::size_t end = query.find('&', pos);
            if (end == std::string::npos)
                end = query.size();
            std::string item = query.substr(pos, end - pos);
            if (item.rfind(key + "=", 0) == 0)
                return item.substr(key.size() + 1);
            pos = end + 1;
        }
        return {};
    }

    // The path a delete body names: "filelist=" + percent-encoded JSON array, "+" for spaces.
    static std::string body_path(const std::string& body) {
        std::vector<std::string> paths = body_paths(body);
        return paths.size() == 1 ? paths[0] : std::string("\x01invalid");
    }
    // Every path a delete body names; {"\x01invalid"} when it is no array of texts.
    static std::vector<std::string> body_paths(const std::string& body) {
        std::string value = body.substr(body.find('=') + 1);
        std::replace(value.begin(), value.end(), '+', ' ');
        auto array = nlohmann::json::parse(url_decode(value, true), nullptr, false);
        std::vector<std::string> out;
        if (!array.is_array() || array.empty())
            return {"\x01invalid"};
        for (const auto& item : array) {
            if (!item.is_string())
                return {"\x01invalid"};
            out.push_back(item.get<std::string>());
        }
        return out;
    }

private:
    struct Flight {
        Flight(std::atomic<int>& mine, std::atomic<int>& max, std::atomic<int>& other,
               std::atomic<bool>& overlap)
            : mine_(mine) {
            int now = ++mine_;
            int seen = max.load();
            while (now > seen && !max.compare_exchange_weak(seen, now)) {
            }
            if (other.load() > 0)
                overlap = true;
        }
        ~Flight() { --mine_; }
        std::atomic<int>& mine_;
    };

    // Answers a request the service knows, or gives "404 Not Found"; false when the request was stopped
    // during its latency (the answer is then lost).
    bool serve(const HttpRequest& request, std::string& text, std::string& status) {
        const std::string& url = request.url;
        if (url.rfind(origin + "/api/list?", 0) == 0) {
            Flight flight(lists_, max_lists_, deletes_, overlap_);
            if (!wait(request.bounds))
                return false;
            text = list(url.substr(origin.size() + 10));
        } else if (url.rfind(origin + "/api/filemanager?", 0) == 0) {
            Flight flight(deletes_, max_deletes_, lists_, overlap_);
            if (!wait(request.bounds))
                return false;
            text = remove(request.body);
        } else if (url == origin + "/disk/home") {
            wait(request.bounds);
            text = home_page;
        } else {
            status = "404 Not Found";
        }
        return true;
    }

    // The latency, cut short by the request's cancel flag (false then).
    bool wait(const HttpBounds& bounds) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(latency_ms.load());
        while (std::chrono::steady_clock::now() < end) {
            if (!ignores_cancel.load() && bounds.cancel != nullptr && bounds.cancel->load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return bounds.cancel == nullptr || !bounds.cancel->load();
    }

    static std::string join(const std::string& dir, const std::string& name) {
        return dir == "/" ? "/" + name : dir + "/" + name;
    }

    std::string list(const std::string& query) {
        // A directory named with a trailing or doubled "/" is the same directory.
        std::string dir;
        for (char c : url_decode(query_value(query, "dir"), true))
            if (c != '/' || dir.empty() || dir.back() != '/')
                dir += c;
        if (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        int page = std::stoi(query_value(query, "page"));
        std::lock_guard<std::mutex> lock(lock_);
        auto over = list_overrides.find(dir);
        if (over != list_overrides.end())
            return over->second;
        auto it = tree_.find(dir);
        if (it == tree_.end())
            return R"({"errno":-9,"list":[]})";
        nlohmann::ordered_json answer = {{"errno", 0}, {"list", nlohmann::ordered_json::array()}};
        const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(page_size);
        for (std::size_t i = first; i < it->second.size() && i < first + static_cast<std::size_t>(page_size);
             ++i) {
            const auto& e = it->second[i];
            nlohmann::ordered_json item = {{"unlist", 0},
                                           {"path", e.path},
                                           {"server_filename", e.path.substr(e.path.rfind('/') + 1)},
                                           {"isdir", e.md5.empty() ? 1 : 0}};
            if (e.size >= 0)
                item["size"] = e.size;
            if (e.mtime >= 0)
                item["server_mtime"] = e.mtime;
            if (e.fs_id >= 0)
                item["fs_id"] = e.fs_id;
            if (!e.md5.empty())
                item["md5"] = e.md5;
            answer["list"].push_back(item);
        }
        return answer.dump();
    }

    std::string remove(const std::string& body) {
        std::vector<std::string> paths = body_paths(body);
        if (paths.size() > 1)
            return remove_all(paths);
        std::string path = paths[0];
        if (delete_answer)
            return delete_answer(path);
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& [dir, entries] : tree_) {
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const FakeEntry& e) { return e.path == path && !e.md5.empty(); });
            if (it != entries.end()) {
                entries.erase(it);
                deleted_.push_back(path);
                return R"({"errno":0,"info":[],"request_id":77,"taskid":1})";
            }
        }
        return R"({"errno":12,"info":[]})";
    }

    // Several paths: all or nothing. A path missing refuses the whole request with errno 12 and each path's
    // errno in info (-9 missing, 0 there).
    std::string remove_all(const std::vector<std::string>& paths) {
        if (paths.size() > max_batch)
            return R"({"errno":2,"info":[],"request_id":5})";
        std::lock_guard<std::mutex> lock(lock_);
        auto find = [&](const std::string& path) -> std::pair<std::vector<FakeEntry>*, std::size_t> {
            for (auto& [dir, entries] : tree_)
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].path == path && !entries[i].md5.empty())
                        return {&entries, i};
            return {nullptr, 0};
        };
        nlohmann::json info = nlohmann::json::array();
        bool missing = false;
        for (const auto& path : paths) {
            const bool there = find(path).first != nullptr;
            missing = missing || !there;
            info.push_back({{"errno", there ? 0 : -9}, {"path", path}});
        }
        if (missing)
            return nlohmann::json{{"errno", 12}, {"info", info}, {"request_id", 6}}.dump();
        for (const auto& path : paths) {
            auto [entries, i] = find(path);
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
            deleted_.push_back(path);
        }
        return R"({"errno":0,"info":[],"request_id":77,"taskid":1})";
    }

    mutable std::mutex lock_;
    std::map<std::string, std::vector<FakeEntry>> tree_{{"/", {}}};
    long long next_fs_id_ = 1001;
    std::vector<FakeRequest> requests_;
    std::vector<std::string> deleted_;
    std::atomic<int> lists_{0}, deletes_{0}, max_lists_{0}, max_deletes_{0};
    std::atomic<bool> overlap_{false};
};

} // namespace vestrel::testing

// POST /api/filemanager?opera=delete&bdstoken=..  with the form body filelist=<JSON array of paths>.
//
// A delete goes through these steps, each of which may answer it: the login, the operation and the token; the
// spacing of deletes; the list of paths; the faults the account file sets for those paths; an injected fault;
// the paths' existence (all or none are deleted); and, after the deletion, an answer lost on the way.
#include "sim/simulator_core.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vestrel {

namespace {

struct DeleteList {
    std::string text; // the filelist field, decoded
    std::vector<std::string> paths;
};

// The form body's filelist field. Its paths are empty when the field is missing or malformed, is not a
// non-empty JSON array of texts, or names the root.
DeleteList read_delete_list(std::string_view body) {
    DeleteList list;
    bool have_filelist = false;
    for (const auto& [key, value] : sim::split_pairs(body)) {
        std::string name;
        if (sim::percent_decode(key, true, name) && name == "filelist") {
            have_filelist = sim::percent_decode(value, true, list.text);
            break;
        }
    }
    if (!have_filelist)
        return list;
    auto array = nlohmann::json::parse(list.text, nullptr, false);
    if (!array.is_array() || array.empty())
        return list;
    for (const auto& item : array) {
        if (!item.is_string() || item.get_ref<const std::string&>() == "/") {
            list.paths.clear();
            break;
        }
        list.paths.push_back(item.get<std::string>());
    }
    return list;
}

// The answer when a path does not exist: errno 12, and each path's own errno.
std::string missing_paths_answer(const std::vector<std::string>& paths,
                                 const std::vector<std::uint32_t>& nodes, std::uint64_t request_id,
                                 std::uint64_t task_id) {
    nlohmann::ordered_json info = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < paths.size(); ++i)
        info.push_back(
            {{"errno", nodes[i] == Account::none ? sim::errno_no_such_path : 0}, {"path", paths[i]}});
    nlohmann::ordered_json answer;
    answer["errno"] = sim::errno_missing_file;
    answer["info"] = std::move(info);
    answer["request_id"] = request_id;
    answer["taskid"] = task_id;
    return json_text(answer);
}

// True when one of the faults that lose a delete's answer is met (the first that applies counts its use).
bool answer_is_lost(const std::vector<PathFault*>& lost_answers) {
    for (PathFault* fault : lost_answers) {
        if (fault->applies())
            return true;
    }
    return false;
}

} // namespace

void SimulatorCore::handle_filemanager(const httplib::Request& req, const Query& query,
                                       const std::string& body, Clock::time_point arrival,
                                       httplib::Response& res, Exchange& ex) {
    std::shared_ptr<Account> account = current_account();
    if (int refusal = delete_refusal(req, query); refusal != 0)
        return json_errno(res, ex, refusal);
    if (delete_too_soon(*account, arrival)) {
        ++delete_too_fast_;
        return json_errno(res, ex, sim::errno_too_fast);
    }
    DeleteList list = read_delete_list(body);
    if (list.paths.empty())
        return json_errno(res, ex, sim::errno_bad_parameter);
    // A list longer than the service takes is refused whole: nothing of it is deleted.
    const int max_batch = account->max_batch >= 1 ? account->max_batch : options_.max_batch;
    if (list.paths.size() > static_cast<std::size_t>(max_batch))
        return json_errno(res, ex, sim::errno_bad_parameter);
    std::vector<PathFault*> lost_answers; // deletes carried out whose answer is then lost
    if (answer_delete_faults(req, res, ex, *account, list.paths, lost_answers))
        return;
    if (int injected = injected_fault("delete", list.text, 3); injected >= 0)
        return answer_fault(res, ex, injected == 2 ? 3 : injected, {});

    std::uint64_t request_id = next_request_id();
    std::uint64_t task_id = request_id_base_ / 7 + request_seq_.load() * 13;
    std::vector<std::uint32_t> nodes;
    if (!remove_paths(*account, list.paths, nodes))
        return json(res, ex, sim::errno_missing_file,
                    missing_paths_answer(list.paths, nodes, request_id, task_id));
    ++delete_ok_;
    if (answer_is_lost(lost_answers)) {
        ++faults_;
        return sim::lose_answer(req, res, ex);
    }
    nlohmann::ordered_json answer;
    answer["errno"] = 0;
    answer["info"] = nlohmann::ordered_json::array();
    answer["request_id"] = request_id;
    answer["taskid"] = task_id;
    json(res, ex, 0, json_text(answer));
}

// The errno refusing a delete before anything else is looked at (not logged in, another operation, a missing
// or wrong token), or 0.
int SimulatorCore::delete_refusal(const httplib::Request& req, const Query& query) const {
    if (!logged_in(req))
        return sim::errno_not_logged_in;
    const std::string_view* opera = query.raw("opera");
    if (!opera || *opera != "delete")
        return sim::errno_bad_parameter;
    const std::string_view* raw_token = query.raw("bdstoken");
    std::string token;
    if (!raw_token || !sim::percent_decode(*raw_token, false, token) || token.empty())
        return sim::errno_not_logged_in;
    if (token != this->token())
        return sim::errno_wrong_token;
    return 0;
}

// Answers the first fault the account file sets for one of the paths, if it answers the request (true); the
// faults that lose the answer after the deletion are gathered in lost_answers instead.
bool SimulatorCore::answer_delete_faults(const httplib::Request& req, httplib::Response& res, Exchange& ex,
                                         Account& account, const std::vector<std::string>& paths,
                                         std::vector<PathFault*>& lost_answers) {
    for (const std::string& path : paths) {
        PathFault* fault = fault_at(account, path);
        if (fault && answer_path_fault(req, res, ex, *fault))
            return true;
        if (fault && fault->lose_answer)
            lost_answers.push_back(fault);
    }
    return false;
}

// Moves every path to the recycle bin, or none when one of them does not exist (false). `nodes` receives each
// path's node (Account::none for a missing one).
bool SimulatorCore::remove_paths(Account& account, const std::vector<std::string>& paths,
                                 std::vector<std::uint32_t>& nodes) {
    std::unique_lock lock(account_mutex_);
    bool missing = false;
    for (const std::string& path : paths) {
        nodes.push_back(account.find(path));
        missing = missing || nodes.back() == Account::none;
    }
    if (missing)
        return false;
    for (std::uint32_t node : nodes)
        account.remove(node); // a path inside one removed before it is gone already: nothing more
    return true;
}

} // namespace vestrel

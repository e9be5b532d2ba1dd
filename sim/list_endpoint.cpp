// GET /api/list?dir=..&order=time&desc=1&num=100&page=1: one page of a directory's entries.
#include "sim/simulator_core.h"

#include <httplib.h>

namespace vestrel {

namespace {

// A decimal query field within [low, high]; `fallback` when the field is missing. False when it is malformed
// or out of range.
bool number_field(const sim::Query& query, const char* key, long fallback, long low, long high, long& value) {
    const std::string_view* raw = query.raw(key);
    if (!raw) {
        value = fallback;
        return true;
    }
    // Nine digits at most keeps the value below 1,000,000,000, so the accumulation cannot overflow
    // a long. A field that is present but empty is malformed rather than defaulted.
    if (raw->empty() || raw->size() > 9)
        return false;
    value = 0;
    for (char c : *raw) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // For example, num=0 is refused because it falls below low=1, while a missing num gives 1000.
    return value >= low && value <= high;
}

ListOrder order_field(const sim::Query& query) {
    if (const std::string_view* raw = query.raw("order")) {
        if (*raw == "time")
            return ListOrder::time;
        if (*raw == "size")
            return ListOrder::size;
    }
    // A missing order and any value other than time or size both sort by name.
    return ListOrder::name;
}

} // namespace

void SimulatorCore::handle_list(const httplib::Request& req, const Query& query, httplib::Response& res,
                                Exchange& ex) {
    std::shared_ptr<Account> account = current_account();
    if (!logged_in(req))
        return json_errno(res, ex, sim::errno_not_logged_in);
    const std::string_view* raw_dir = query.raw("dir");
    std::string dir;
    if (!raw_dir || !sim::percent_decode(*raw_dir, false, dir))
        return json_errno(res, ex, sim::errno_bad_parameter);
    long num = 0, page = 0;
    if (!number_field(query, "num", 1000, 1, 1000, num) ||
        !number_field(query, "page", 1, 1, 100000000, page))
        return json_errno(res, ex, sim::errno_bad_parameter);
    ListOrder order = order_field(query);
    const std::string_view* raw_desc = query.raw("desc");
    // Only the exact text 1 descends; values such as true or 0 ascend.
    bool descending = raw_desc && *raw_desc == "1";

    // Path faults come before the injected ones. A trickle fault returns false here and only sets
    // ex.trickle_ms, which takes effect after the answer is built.
    PathFault* fault = fault_at(*account, dir);
    if (fault && answer_path_fault(req, res, ex, *fault))
        return;
    // Drawn before the directory is looked up, so a missing directory still advances this key's
    // fault count.
    int injected = injected_fault("list", dir, 4);

    // The frame around the entries is written as the entries are (see Account::append_listing).
    std::string body = "{\"errno\":0,\"guid_info\":\"\",\"list\":[";
    {
        std::shared_lock lock(account_mutex_);
        std::uint32_t node = account->find(dir);
        if (node == Account::none || !account->is_directory(node)) {
            lock.unlock();
            // With an empty partial, variant 2 falls through to the 502 answer.
            if (injected >= 0)
                return answer_fault(res, ex, injected, {});
            return json_errno(res, ex, sim::errno_no_such_path);
        }
        account->append_listing(body, node, order, descending, static_cast<std::size_t>(page),
                                static_cast<std::size_t>(num));
    }
    body += "],\"request_id\":" + std::to_string(next_request_id()) + ",\"guid\":0}";
    // Variant 2 here sends the first half of the finished body, cut mid-JSON.
    if (injected >= 0)
        return answer_fault(res, ex, injected, body);
    // Counted only when the real listing goes out.
    ++list_ok_;
    json(res, ex, 0, body);
    // Must follow json so that trickle re-sends the body just set.
    if (ex.trickle_ms > 0)
        trickle(res, ex.trickle_ms);
}

} // namespace vestrel

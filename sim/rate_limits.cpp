// The simulator's pacing: the latency every service request waits, and the spacing of deletes.
#include "sim/simulator_core.h"

namespace vestrel {

// The latency plus a jitter that is deterministic for the seed and the request's arrival number.
int SimulatorCore::request_delay(std::uint64_t arrival_seq) const {
    int delay = options_.latency_ms;
    if (options_.jitter_ms > 0)
        delay += static_cast<int>(mix64(options_.seed * 0x9e3779b97f4a7c15ull + arrival_seq) %
                                  (static_cast<std::uint64_t>(options_.jitter_ms) + 1));
    return delay;
}

// Deletions must be spaced: one sooner than the interval after the previous accepted one fails. The account's
// interval, where it sets one, takes the place of the simulator's. An interval of 0 sets no limit at all
// (deletes arriving out of order included). True when this delete comes too soon; otherwise it counts as the
// previous one for the next.
bool SimulatorCore::delete_too_soon(const Account& account, Clock::time_point arrival) {
    int interval_ms =
        account.delete_interval_ms >= 0 ? account.delete_interval_ms : options_.delete_interval_ms;
    if (interval_ms <= 0)
        return false;
    std::lock_guard lock(delete_mutex_);
    auto interval = std::chrono::milliseconds(interval_ms);
    if (have_last_delete_ && arrival < last_delete_ + interval)
        return true;
    have_last_delete_ = true;
    last_delete_ = std::max(last_delete_, arrival);
    return false;
}

} // namespace vestrel

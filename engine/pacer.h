#pragma once
// The pace of a run's delete requests, shared by every deletion worker. Each request waits for its turn;
// turns are a gap apart, never less than the user's delay. A "too fast" answer slows every later request:
// the pacer learns a floor a little above the gap that was too short, and when throttles come close
// together (the service wants much more than the delay) the gap doubles. Accepted answers bring the gap
// back to the floor, and a long run of them the floor back toward the delay. A lone throttle thus costs one
// turn and a step of the floor, not a stretch of doubled gaps: a service that measures the spacing when the
// requests arrive sees the network's jitter, and a delay equal to its interval meets a throttle now and then.
// Every wait ends at once on cancel().

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>

namespace vestrel {

class Pacer {
public:
    // `delay_ms`: the gap between requests the user asked for (0 or more). `retry_floor_ms`: the first retry
    // pause when the delay is shorter than that.
    explicit Pacer(int delay_ms = 0, int retry_floor_ms = 100);
    // Sets the delay and the floor anew (the gap starts over at the delay); a cancel stays.
    void reset(int delay_ms, int retry_floor_ms);

    // Waits for the next turn and takes it. False when cancelled.
    bool wait_turn();
    // The service said "too fast": the floor steps up (a 32nd, at least 1 ms); the gap is at least the floor,
    // and doubles (at least the retry floor, at most a minute) when the previous throttle was less than
    // close_throttle_turns turns ago or the delay is 0.
    void throttled();
    // The service asked for a pause (Retry-After): no turn is given before `milliseconds` from now. True when
    // that moves the next turn back (a hold already as long is not extended).
    bool hold(int milliseconds);
    // The service accepted a request: the gap moves a quarter of the way back to the floor; after
    // floor_relax_accepts accepted answers in a row, the floor moves an eighth of the way back to the delay.
    void accepted();
    // The pause before try `attempt` + 1 (attempt counts from 1): the delay (or the floor) doubled per
    // attempt, plus up to a quarter more at random, so that workers throttled together do not retry
    // together.
    int retry_pause_ms(int attempt);
    // Sleeps `milliseconds` unless cancelled first. False when cancelled.
    bool sleep(int milliseconds);

    void cancel();
    bool cancelled() const;
    int gap_ms() const;
    int floor_ms() const;

    static constexpr int close_throttle_turns = 8;
    static constexpr int floor_relax_accepts = 64;

private:
    using Clock = std::chrono::steady_clock;
    int delay_ms_;
    int retry_floor_ms_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    int floor_ms_;
    int gap_ms_;
    std::uint64_t turns_ = 0;              // turns given
    std::uint64_t last_throttle_turn_ = 0; // turns_ at the last throttle; 0: none yet
    int accepted_in_a_row_ = 0;
    Clock::time_point next_turn_;
    std::minstd_rand random_{20240601u};
};

} // namespace vestrel

#pragma once
// The pace of a run's delete requests, shared by every deletion worker. Each request waits for its turn;
// turns are a gap apart, the gap starts at the user's delay, doubles whenever the service answers "too
// fast", and shrinks back toward the delay as answers are accepted again. So one throttled answer slows every
// worker, not just the one that met it. Every wait ends at once on cancel().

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
    // The service said "too fast": the gap doubles (at least the retry floor, at most a minute).
    void throttled();
    // The service accepted a request: the gap moves a quarter of the way back to the delay.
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

private:
    using Clock = std::chrono::steady_clock;
    int delay_ms_;
    int retry_floor_ms_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    int gap_ms_;
    Clock::time_point next_turn_;
    std::minstd_rand random_{20240601u};
};

} // namespace vestrel

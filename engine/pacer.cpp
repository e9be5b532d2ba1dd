/*
 * Spaces out the delete requests of all workers that share one pacer. wait_turn hands out turns at
 * least gap_ms_ apart. throttled and hold push the next turn back and wake every waiter so each
 * looks again, and accepted lets the gap and the floor drift back toward the user's delay. All
 * state sits under one mutex, and a single condition variable serves turns, holds, sleeps and
 * cancel alike, so a cancel ends any wait.
 */
#include "engine/pacer.h"

#include <algorithm>

namespace vestrel {

namespace {
// The cap on the gap, the floor and the retry pause.
constexpr int longest_gap_ms = 60000;
}

// A negative delay becomes 0, and the retry floor is at least 1 so that doubling it always grows.
// next_turn_ starts at now, so the first wait_turn goes at once.
Pacer::Pacer(int delay_ms, int retry_floor_ms)
    : delay_ms_(std::max(delay_ms, 0)), retry_floor_ms_(std::max(retry_floor_ms, 1)), floor_ms_(delay_ms_),
      gap_ms_(delay_ms_), next_turn_(Clock::now()) {}

// Clearing the turn and throttle history makes the next throttle count as a lone one; cancelled_
// is left as it is.
void Pacer::reset(int delay_ms, int retry_floor_ms) {
    std::lock_guard<std::mutex> lock(lock_);
    delay_ms_ = std::max(delay_ms, 0);
    retry_floor_ms_ = std::max(retry_floor_ms, 1);
    floor_ms_ = delay_ms_;
    gap_ms_ = delay_ms_;
    turns_ = 0;
    last_throttle_turn_ = 0;
    accepted_in_a_row_ = 0;
    next_turn_ = Clock::now();
}

bool Pacer::wait_turn() {
    std::unique_lock<std::mutex> lock(lock_);
    // Nothing is reserved ahead: a waiter looks again when its time comes, so that a throttle meanwhile
    // moves it back too.
    for (;;) {
        if (cancelled_)
            return false;
        Clock::time_point now = Clock::now();
        if (now >= next_turn_) {
            // With a gap of 500 ms, a turn taken at t sets the next one to t + 500 ms.
            next_turn_ = now + std::chrono::milliseconds(gap_ms_);
            ++turns_;
            return true;
        }
        // The deadline is copied because throttled or hold may move next_turn_ while the lock is
        // released. The loop then rechecks both the new time and cancel, which also covers
        // spurious wakeups.
        const Clock::time_point until = next_turn_;
        wake_.wait_until(lock, until);
    }
}

void Pacer::throttled() {
    std::lock_guard<std::mutex> lock(lock_);
    // Close means fewer than close_throttle_turns turns since the last throttle: last at turn 10
    // and now 15 gives 5 < 8.
    const bool close = last_throttle_turn_ != 0 && turns_ - last_throttle_turn_ < close_throttle_turns;
    // At least 1, so that a throttle before any turn is not mistaken for "none yet".
    last_throttle_turn_ = std::max<std::uint64_t>(turns_, 1);
    accepted_in_a_row_ = 0;
    // For example, a floor of 1000 becomes 1031, and a floor of 0 becomes 1.
    floor_ms_ = std::min(floor_ms_ + std::max(1, floor_ms_ / 32), longest_gap_ms);
    // With a delay of 0 and a gap of 0, the gap becomes the retry floor (for example 100), then
    // 200 and so on.
    if (close || delay_ms_ == 0)
        gap_ms_ = std::min(std::max(gap_ms_ * 2, retry_floor_ms_), longest_gap_ms);
    // A lone throttle with gap 1000 and floor 1031 leaves a gap of 1031.
    gap_ms_ = std::max(gap_ms_, floor_ms_);
    // The next turn is a whole new gap away from now: requests already waiting move back with it.
    next_turn_ = std::max(next_turn_, Clock::now() + std::chrono::milliseconds(gap_ms_));
    wake_.notify_all();
}

bool Pacer::hold(int milliseconds) {
    std::lock_guard<std::mutex> lock(lock_);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    if (until <= next_turn_)
        return false;
    next_turn_ = until;
    wake_.notify_all();
    return true;
}

void Pacer::accepted() {
    std::lock_guard<std::mutex> lock(lock_);
    // With delay 1000 and floor 1800, the floor drops to 1700; the step is at least 1 ms, so the
    // floor does reach the delay.
    if (++accepted_in_a_row_ >= floor_relax_accepts) {
        accepted_in_a_row_ = 0;
        if (floor_ms_ > delay_ms_)
            floor_ms_ = std::max(delay_ms_, floor_ms_ - std::max(1, (floor_ms_ - delay_ms_) / 8));
    }
    if (gap_ms_ > floor_ms_)
        gap_ms_ = std::max(floor_ms_, gap_ms_ - (gap_ms_ - floor_ms_ + 3) / 4);
}

int Pacer::retry_pause_ms(int attempt) {
    std::lock_guard<std::mutex> lock(lock_);
    long long pause = std::max(delay_ms_, retry_floor_ms_);
    // The loop stops once the cap is reached, and long long keeps the doubling from overflowing;
    // for example, base 100 at attempt 3 gives 400.
    for (int i = 1; i < attempt && pause < longest_gap_ms; ++i)
        pause *= 2;
    pause = std::min<long long>(pause, longest_gap_ms);
    // The jitter lies in [0, pause/4]: for 400 that is 0 to 100, and the most that can be returned
    // is 75000.
    long long jitter = static_cast<long long>(random_() % (static_cast<unsigned long long>(pause) / 4 + 1));
    return static_cast<int>(pause + jitter);
}

bool Pacer::sleep(int milliseconds) {
    std::unique_lock<std::mutex> lock(lock_);
    if (milliseconds <= 0)
        return !cancelled_;
    // wait_for returns the predicate's value, so this is false only when cancel came first.
    return !wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return cancelled_; });
}

void Pacer::cancel() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
    }
    // Notifying after the lock is released lets woken threads take the mutex at once.
    wake_.notify_all();
}

bool Pacer::cancelled() const {
    std::lock_guard<std::mutex> lock(lock_);
    return cancelled_;
}

int Pacer::gap_ms() const {
    std::lock_guard<std::mutex> lock(lock_);
    return gap_ms_;
}

int Pacer::floor_ms() const {
    std::lock_guard<std::mutex> lock(lock_);
    return floor_ms_;
}

} // namespace vestrel

// The run's threads: the slot threads that live for their phase and take job after job, the hand-over of a
// job to a slot, the waits of the run thread between them, and a stop that reaches every thread.
#include "engine/slimming.h"

#include <chrono>

namespace vestrel {

// ---- waits -----------------------------------------------------------------------------------------------

void SlimmingRun::pause(int milliseconds) {
    if (milliseconds > 0)
        pump_wait(milliseconds, 1, 0);
}

std::uint64_t SlimmingRun::change_count() {
    std::lock_guard<std::mutex> lock(change_lock_);
    return changes_;
}

void SlimmingRun::signal_change() {
    {
        std::lock_guard<std::mutex> lock(change_lock_);
        ++changes_;
    }
    change_.notify_all();
}

// Blocks until a worker has freed its slot (or the token or finder thread has ended, or a stop was asked)
// since `seen` was read, then handles the messages that arrived meanwhile.
void SlimmingRun::wait_for_change(std::uint64_t seen) {
    {
        std::unique_lock<std::mutex> lock(change_lock_);
        change_.wait(lock, [&] { return changes_ != seen || stopping_.load(); });
    }
    process_messages();
}

// Waits `milliseconds`, or less when a worker frees its slot (or a stop is asked) since `seen` was read, and
// handles the messages that came meanwhile. No pause, no look: the dispatch loop looks once a turn, and a
// look at the queue costs a call to the window system (under Wine, to its server) for every busy slot passed
// over.
void SlimmingRun::pause_unless_changed(int milliseconds, std::uint64_t seen) {
    if (milliseconds <= 0)
        return;
    {
        std::unique_lock<std::mutex> lock(change_lock_);
        change_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [&] { return changes_ != seen || stopping_.load(); });
    }
    process_messages();
}

// ---- threads and a stop ---------------------------------------------------------------------------------

void SlimmingRun::register_thread(ThreadMessages& place) {
    ThreadMessages mine = current_thread_messages();
    {
        std::lock_guard<std::mutex> lock(threads_lock_);
        place = mine;
    }
    // A stop asked before the handle was in place still reaches this thread.
    if (stopping_.load())
        mine.request_quit();
}

void SlimmingRun::request_stop() {
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> lock(threads_lock_);
        run_messages_.request_quit();
        token_messages_.request_quit();
        finder_messages_.request_quit();
        for (const auto& handle : worker_messages_)
            handle.request_quit();
    }
    pacer_.cancel();
    list_pacer_.cancel();
    http_.cancel_all();
    signal_change();
}

void SlimmingRun::join_workers() {
    for (auto& worker : workers_) {
        if (!worker)
            continue;
        {
            std::lock_guard<std::mutex> lock(worker->lock);
            worker->quit = true;
        }
        worker->wake.notify_one();
        if (worker->thread.joinable())
            worker->thread.join();
        worker.reset();
    }
    if (token_thread_.joinable())
        token_thread_.join();
    if (finder_thread_.joinable())
        finder_thread_.join();
}

// ---- slots ---------------------------------------------------------------------------------------------

bool SlimmingRun::all_slots_idle() {
    for (std::size_t j = 1; j <= state_.slots.size(); ++j)
        if (state_.slots.state(j).load() != SlotState::idle)
            return false;
    return true;
}

int SlimmingRun::first_idle_slot() {
    for (std::size_t j = 1; j <= state_.slots.size(); ++j)
        if (state_.slots.state(j).load() == SlotState::idle)
            return static_cast<int>(j);
    return 0;
}

// The next recorded directory nobody lists yet, as a job number from 1, or 0 when every one is handed out.
// Listing workers take their next job here too, so the count only moves through this exchange.
std::int32_t SlimmingRun::claim_directory() {
    std::int32_t dispatched = state_.dispatched_count.load();
    while (static_cast<std::size_t>(dispatched) < state_.directory_count.load())
        if (state_.dispatched_count.compare_exchange_weak(dispatched, dispatched + 1))
            return dispatched + 1;
    return 0;
}

// Hands the next job of the phase to `slot`, starting the slot's thread when it has none yet. A listing job
// may have been taken by a worker meanwhile: then the slot stays idle.
void SlimmingRun::start_worker(int slot, bool listing) {
    std::int32_t job = 0;
    if (listing) {
        job = claim_directory();
        if (job == 0)
            return;
    } else {
        job = state_.dispatched_count.fetch_add(1) + 1;
    }
    state_.slots.state(static_cast<std::size_t>(slot)).store(SlotState::working);
    state_.slots.job(static_cast<std::size_t>(slot)).store(job);
    if (options_.on_dispatch)
        options_.on_dispatch(slot, listing);
    auto& worker = workers_[static_cast<std::size_t>(slot)];
    if (!worker) {
        worker = std::make_unique<SlotThread>();
        SlotThread& mine = *worker;
        mine.thread = std::thread([this, &mine, slot] { slot_loop(mine, slot); });
    }
    {
        std::lock_guard<std::mutex> lock(worker->lock);
        worker->job = true;
        worker->listing = listing;
    }
    worker->wake.notify_one();
}

void SlimmingRun::slot_loop(SlotThread& worker, int slot) {
    register_thread(worker_messages_[static_cast<std::size_t>(slot)]);
    for (;;) {
        bool listing = false;
        {
            std::unique_lock<std::mutex> lock(worker.lock);
            worker.wake.wait(lock, [&] { return worker.job || worker.quit; });
            if (!worker.job)
                return;
            // Taken before it runs: the worker marks its slot idle as its last act, and the next job may be
            // handed at once.
            worker.job = false;
            listing = worker.listing;
        }
        if (listing)
            list_worker(slot);
        else
            delete_worker(slot);
        signal_change();
    }
}

// ---- the run thread's start and end -------------------------------------------------------------------

std::size_t SlimmingRun::prepare_run_thread(int thread_count) {
    const auto n = static_cast<std::size_t>(thread_count < 1 ? 1 : thread_count);
    register_thread(run_messages_);
    std::lock_guard<std::mutex> lock(threads_lock_);
    workers_.clear();
    workers_.resize(n + 1); // no threads yet
    worker_messages_.assign(n + 1, ThreadMessages());
    return n;
}

RunOutcome SlimmingRun::finish_run(RunOutcome outcome) {
    join_workers();
    return stopping_.load() && outcome != RunOutcome::finished ? RunOutcome::stopped : outcome;
}

} // namespace vestrel

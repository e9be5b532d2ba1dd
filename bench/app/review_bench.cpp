// The review window's work on the window thread at a million files (a quarter of them duplicates in small
// groups spread over the account, as the finder leaves them), through its presenter over a recording view, so
// that the figures are the program's own work without a toolkit's drawing:
//   BM_ReviewOpens       from the finder's end to a usable window: the model made from the run's lists, the
//                        presenter's window filled (rule, summary, row count) and a first screenful of rows
//                        asked for; and the bytes this adds to the heap's peak, per duplicate
//   BM_ReviewFilter      each keystroke of a filter typed and then erased, and each slice of the filter's
//                        work that follows it on the window thread, with the screenful shown: p50, p99 and
//                        the slowest, in milliseconds
//   BM_ReviewFilterWhole the same keystrokes with each filter worked out whole at once, as a window thread
//                        would without the slices (the baseline of BM_ReviewFilter)
//   BM_ReviewScroll      a screenful of rows asked for at random places in the list: p50, p99, slowest
//   BM_ReviewRuleChange  a change of the keep rule over every group, with its screenful
#include "app/review_presenter.h"
#include "engine/slimming.h"
#include "mock/fake_desktop.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"
#include "support/counting_allocator.h"
#include "support/million_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace vestrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t screenful = 40; // rows a list view of the window's height shows, with some to spare
constexpr std::string_view list = "列表_分组";

// One run's lists once the finder has finished, made once for every benchmark.
ScanState& finished_scan() {
    static ScanState* scan = [] {
        auto* s = new ScanState;
        s->file_list = bench::million_entries(false, 1000000, true);
        testing::RecordingView view;
        testing::FakeService service;
        SlimmingRun run(*s, view, service);
        run.find_duplicates();
        return s;
    }();
    return *scan;
}

struct OpenReview {
    testing::FakeDesktop desktop;
    ReviewModel model;
    app::DesktopSettings settings;
    app::ReviewPresenter presenter;
    testing::RecordingWindow window{app::review_window_layout()};

    explicit OpenReview(const ScanState& scan)
        : model(ReviewModel::from_state(scan)), presenter(desktop, model, settings, "http://bench.test") {
        presenter.created(window);
        show_rows(0);
    }
    void show_rows(std::size_t first) {
        const std::size_t rows = window[std::string(list)].rows;
        for (std::size_t i = first; i < std::min(rows, first + screenful); ++i)
            benchmark::DoNotOptimize(presenter.list_row(list, i));
    }
};

// The processor time of this thread, in milliseconds: on a machine shared with other work the wall clock
// also counts the time the thread waited for a core.
double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One answer of the window thread: its wall time and its processor time.
struct Answer {
    Clock::time_point start = Clock::now();
    double cpu_start = thread_ms();
};
struct Answers {
    std::vector<double> wall, cpu;
    void add(const Answer& a) {
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a.start).count());
        cpu.push_back(thread_ms() - a.cpu_start);
    }
};

// Milliseconds of each answer, as p50, p99 and the slowest, by the wall clock and by processor time.
void report(benchmark::State& state, Answers answers) {
    auto put = [&](std::vector<double> times, const std::string& prefix) {
        if (times.empty())
            return;
        std::sort(times.begin(), times.end());
        auto at = [&](double q) {
            return times[std::min(times.size() - 1,
                                  static_cast<std::size_t>(q * static_cast<double>(times.size())))];
        };
        state.counters[prefix + "p50_ms"] = at(0.50);
        state.counters[prefix + "p99_ms"] = at(0.99);
        state.counters[prefix + "max_ms"] = times.back();
    };
    state.counters["answers"] = static_cast<double>(answers.wall.size());
    put(std::move(answers.wall), "");
    put(std::move(answers.cpu), "cpu_");
}

void BM_ReviewOpens(benchmark::State& state) {
    const ScanState& scan = finished_scan();
    double peak_per_duplicate = 0;
    for (auto _ : state) {
        const long long before = bench::restart_heap_peak();
        auto review = std::make_unique<OpenReview>(scan);
        peak_per_duplicate = static_cast<double>(bench::heap_bytes_peak() - before) /
                             static_cast<double>(scan.duplicate_list.size());
        state.PauseTiming();
        review.reset();
        state.ResumeTiming();
    }
    state.counters["duplicates"] = static_cast<double>(scan.duplicate_list.size());
    state.counters["peak_bytes_per_duplicate"] = peak_per_duplicate;
}
BENCHMARK(BM_ReviewOpens)->Unit(benchmark::kMillisecond)->Iterations(3);

// The filter box's text after each keystroke: a path typed as a user would, narrowing at each letter, then
// erased letter by letter.
const std::vector<std::string>& keystrokes() {
    static const std::vector<std::string> texts = [] {
        const std::string typed = "year42/event7/photo_9";
        std::vector<std::string> out;
        for (std::size_t n = 1; n <= typed.size(); ++n)
            out.push_back(typed.substr(0, n));
        for (std::size_t n = typed.size(); n-- > 0;)
            out.push_back(typed.substr(0, n));
        return out;
    }();
    return texts;
}

void BM_ReviewFilter(benchmark::State& state) {
    OpenReview review(finished_scan());
    Answers times;
    for (auto _ : state) {
        for (const auto& text : keystrokes()) {
            // The keystroke's answer, then each slice the filter's timer brings, each with what it shows.
            review.window["编辑框_筛选"].text = text;
            Answer answer;
            review.presenter.text_changed("编辑框_筛选");
            review.show_rows(0);
            times.add(answer);
            int slices = 1;
            while (review.window["时钟_筛选"].period_ms != 0) {
                answer = Answer{};
                review.presenter.timer_elapsed("时钟_筛选");
                review.show_rows(0);
                times.add(answer);
                ++slices;
            }
            if (std::getenv("REVIEW_BENCH_TRACE"))
                std::fprintf(stderr, "%-24s %2d slices, %zu rows\n", text.c_str(), slices,
                             review.window[std::string(list)].rows);
        }
    }
    report(state, std::move(times));
}
BENCHMARK(BM_ReviewFilter)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewFilterWhole(benchmark::State& state) {
    OpenReview review(finished_scan());
    Answers times;
    for (auto _ : state) {
        for (const auto& text : keystrokes()) {
            const Answer answer;
            review.model.set_filter(text);
            review.show_rows(0);
            times.add(answer);
        }
    }
    report(state, std::move(times));
}
BENCHMARK(BM_ReviewFilterWhole)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewScroll(benchmark::State& state) {
    OpenReview review(finished_scan());
    Answers times;
    std::mt19937 random(7);
    const std::size_t rows = review.window[std::string(list)].rows;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            const std::size_t first = random() % rows;
            const Answer answer;
            review.show_rows(first);
            times.add(answer);
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    report(state, std::move(times));
}
BENCHMARK(BM_ReviewScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewRuleChange(benchmark::State& state) {
    OpenReview review(finished_scan());
    Answers times;
    for (auto _ : state) {
        for (int rule = 1; rule < 8; ++rule) {
            review.window["组合框_规则"].selected = rule;
            const Answer answer;
            review.presenter.selection_changed("组合框_规则");
            review.show_rows(0);
            times.add(answer);
        }
    }
    report(state, std::move(times));
}
BENCHMARK(BM_ReviewRuleChange)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace vestrel

BENCHMARK_MAIN();

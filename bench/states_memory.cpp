// What drawing the kernel's view costs in memory for a long, large run: made-up readings of a
// pool of worker threads, each blocked and then runnable for 10 ms of every CYCLE, read every
// millisecond (those runnable at one time share two CPUs evenly), and the peak memory of turning
// them into each thread's periods.
//   states_memory [THREADS [SECONDS [CYCLE_MS]]]   default 100 threads over 600 s, each woken
//                                                  once a second; 100 ms: ten runnable at once
#include "proc_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// As the sampler records them: every reading while a thread is runnable, and the reading that
// finds it blocked again; nothing while it stays blocked.
procview::View made_up(int threads, long readings, long cycle) {
    procview::View view;
    view.cpus = 2;
    view.times.reserve(static_cast<std::size_t>(readings));
    for (long k = 1; k <= readings; k++)
        view.times.push_back(static_cast<double>(k) / 1000);
    // Staggered, so that as many are runnable at every moment: each gets a share of the CPUs.
    double at_once = std::max(1.0, threads * 10.0 / static_cast<double>(cycle));
    auto share = static_cast<std::uint64_t>(1e6 * std::min(1.0, view.cpus / at_once));
    for (int t = 0; t < threads; t++) {
        procview::Thread thread{100, 100 + t, 0, {}, -1, 0, 0};
        std::uint64_t run = 0, wait = 0;
        for (long k = 0; k < readings; k++) {
            long phase = (k + t * cycle / threads) % cycle;
            if (phase < cycle - 10 && phase != 0)
                continue;
            if (phase != 0) {
                run += share;
                wait += 1000000 - share;
            }
            procview::State state =
                phase == 0 ? procview::State::blocked : procview::State::running;
            thread.samples.push_back({view.times[static_cast<std::size_t>(k)], state, run, wait,
                                      static_cast<std::uint64_t>(k / cycle)});
        }
        view.threads.push_back(std::move(thread));
    }
    return view;
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int threads = argc > 1 ? atoi(argv[1]) : 100;
    double seconds = argc > 2 ? atof(argv[2]) : 600;
    long cycle = argc > 3 ? atol(argv[3]) : 1000;
    if (threads < 1 || seconds <= 0 || cycle < 20) {
        fprintf(stderr, "usage: states_memory [THREADS [SECONDS [CYCLE_MS]]]\n");
        return 2;
    }
    double before = peak_mb();
    procview::View view = made_up(threads, static_cast<long>(seconds * 1000), cycle);
    double with_view = peak_mb();
    auto start = std::chrono::steady_clock::now();
    auto periods = procview::periods(view);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t count = 0;
    for (const auto &thread : periods)
        count += thread.size();
    printf("%d threads over %.0f s of readings every 1 ms, each runnable 10 ms of every %ld ms: "
           "the readings %.0f MB, their states %.0f MB more at their peak (%zu periods, %.1f s)\n",
           threads, seconds, cycle, with_view - before, peak_mb() - with_view, count, took);
    return 0;
}

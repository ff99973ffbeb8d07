// What watching a large, long-running program costs the tour: busy_pool keeps a hundred threads
// at once and starts a thousand over its life, each working 1 ms in 10, while
// `concurrency-tour watch` follows it (and, the second time, also writes its trace). Read from
// /proc as it goes: the tour's own processor time and its peak memory.
//   build/bench/watch_cost [SECONDS]     (default 600: ten minutes)
#include "proc_run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// The tour's own processor time (its threads, not its children), in seconds.
double processor_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 2)));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; i++)
        if (i == 14 || i == 15) // utime, stime
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Its peak resident memory, in megabytes.
double peak_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

void watch(double seconds, bool trace) {
    procrun::Options options;
    options.argv = {CD_BIN_DIR "/concurrency-tour", "watch"};
    std::string path = "/tmp/watch_cost.json";
    if (trace)
        options.argv.insert(options.argv.end(), {"--trace", path});
    options.argv.insert(options.argv.end(),
                        {"--", CD_BENCH_DIR "/busy_pool", std::to_string(seconds)});
    options.timeout = seconds + 120;
    pid_t tour = 0;
    double cpu = 0, memory = 0, at = 0;
    options.on_start = [&](pid_t pid) { tour = pid; };
    options.on_tick = [&](double now) {
        if (tour == 0 || now > seconds) // while the hundred threads live
            return;
        cpu = processor_seconds(tour);
        at = now;
        memory = std::max(memory, peak_mb(tour));
    };
    options.on_line = [&](const procrun::Line &, pid_t) {
        memory = std::max(memory, peak_mb(tour));
    };
    procrun::Result run = procrun::run(options);
    printf("watching busy_pool for %.0f s%s: the tour's processor time %.2f s over %.0f s (%.1f%% "
           "of one CPU), its peak memory %.1f MB (at least; %.1f MB as it was reaped), status %d\n",
           seconds, trace ? " with --trace" : "", cpu, at, 100 * cpu / at, memory,
           static_cast<double>(run.max_rss_kb) / 1024, run.exit_code);
    if (trace)
        std::remove(path.c_str());
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = argc > 1 ? atof(argv[1]) : 600;
    watch(seconds, false);
    watch(seconds, true);
    return 0;
}

// The sampler against a program whose threads do known things: each classified as the kernel has
// it, from every source the kernel may leave readable, and never more running than CPUs.
#include "programs.h"
#include "spinning.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>

using namespace cdtest;
using procview::State;

namespace {

procrun::Result sampled(std::vector<std::string> args, procview::Sources sources = {},
                        double every = 0.001, std::vector<std::string> prefix = {}) {
    procrun::Options options;
    options.argv = {CD_HELPER_DIR "/thread_states"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.prefix = std::move(prefix);
    options.timeout = 20;
    options.sample_every = every;
    options.sources = std::move(sources);
    return procrun::run(options);
}

// What a thread is expected to be doing (any of these states), and what to call it.
using Expected = std::pair<std::vector<State>, const char *>;

// The threads from `first` on, each drawn in what it was doing for most of what the kernel's view
// tells of [0.15, 0.45). A busy machine may keep any thread waiting for a CPU, and a runnable
// thread's time that no total counted is drawn not seen (on a loaded virtual machine, stretches
// from 20 ms to most of a second): neither says what it was doing, unless waiting is what it is
// expected to do. The view must tell of at least half of their time in all, or nothing is judged.
void expect_drawn(const std::vector<std::vector<procview::Period>> &states, std::size_t first,
                  const std::vector<Expected> &expected) {
    const double from = 0.15, to = 0.45;
    double told_of_all = 0;
    for (std::size_t i = 0; i < expected.size(); i++) {
        const auto &[doing, what] = expected[i];
        std::map<State, double> share;
        for (const procview::Period &period : states[first + i])
            share[period.state] +=
                std::max(0.0, std::min(to, period.to) - std::max(from, period.from)) / (to - from);
        double seen = 0, told = 0;
        std::string shares; // for a failure's message
        for (auto [state, part] : share) {
            bool is_expected = std::find(doing.begin(), doing.end(), state) != doing.end();
            if (is_expected)
                seen += part;
            if (is_expected || (state != State::ready && state != State::not_seen))
                told += part;
            shares += std::string(" ") + procview::name(state) + " " + std::to_string(part);
        }
        EXPECT_GE(seen, 0.8 * told) << what << " in " << procview::name(doing[0]) << ";" << shares;
        told_of_all += told;
    }
    EXPECT_GT(told_of_all, static_cast<double>(expected.size()) / 2)
        << "the view told of too little of the threads to judge them";
}

// The most threads running at one moment.
int most_running(const std::vector<std::vector<procview::Period>> &states) {
    std::vector<std::pair<long long, int>> changes;
    for (const auto &periods : states) {
        for (const procview::Period &period : periods) {
            if (period.state == State::running) {
                changes.emplace_back(std::llround(period.from * 1e9), 1);
                changes.emplace_back(std::llround(period.to * 1e9), -1);
            }
        }
    }
    std::sort(changes.begin(), changes.end());
    int now = 0, most = 0;
    for (auto [at, change] : changes)
        most = std::max(most, now += change);
    return most;
}

struct Source {
    const char *name;
    procview::Sources sources;
};

class EachSource : public testing::TestWithParam<Source> {};

TEST_P(EachSource, ClassifiesSpinningSleepingBlockedAndWaitingForAChild) {
    auto run = sampled({"states"}, GetParam().sources);
    ASSERT_EQ(run.exit_code, 0);
    const procview::View &view = run.view;
    ASSERT_EQ(view.threads.size(), 5u) << "main, three threads, the child";
    auto states = procview::periods(view);
    bool calls = GetParam().sources.syscall || GetParam().sources.wchan;
    State off = State::waiting; // not runnable, in a call that could not be read
    // By creation: main, the spinner, the sleeper, the blocked one; then the child process.
    expect_drawn(states, 0,
                 {{{calls ? State::waiting_for_child : off}, "main"},
                  {{State::running, State::ready}, "spinner"},
                  {{calls ? State::sleeping : off}, "sleeper"},
                  {{calls ? State::blocked : off}, "blocked"},
                  {{calls ? State::sleeping : off}, "child"}});
    EXPECT_NE(view.threads[4].pid, view.threads[0].pid) << "the child is a process of its own";
    EXPECT_EQ(view.calls_known, calls);
    EXPECT_EQ(view.unreadable.empty(), calls) << view.unreadable;
    // The stack pointer of a blocked call, where the syscall file tells it, locates its stack.
    EXPECT_EQ(view.threads[2].stack_to != 0, GetParam().sources.syscall);
}

INSTANTIATE_TEST_SUITE_P(Sources, EachSource,
                         testing::Values(Source{"syscall", {}},
                                         Source{"wchan", {"/proc", false, true}},
                                         Source{"neither", {"/proc", false, false}}),
                         [](const testing::TestParamInfo<Source> &source) {
                             return std::string(source.param.name);
                         });

TEST(Sampler, AWaitForNoDescriptorsWithATimeoutIsASleep) {
    auto run = sampled({"timed"});
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.view.threads.size(), 5u) << "main and four waiting threads";
    auto states = procview::periods(run.view);
    // After main, by creation.
    expect_drawn(states, 1,
                 {{{State::sleeping}, "select"},
                  {{State::sleeping}, "poll"},
                  {{State::sleeping}, "epoll_wait"},
                  {{State::in_io}, "select on a pipe"}});
}

TEST(Sampler, WithoutProcSaysSoAndTheRunGoesOn) {
    auto run = sampled({"spin", "1"}, {"/nonexistent/proc", true, true, false});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.view.threads.empty());
    EXPECT_NE(run.view.unreadable.find("/nonexistent/proc"), std::string::npos);
}

TEST(Sampler, AThreadListedButGoneBeforeItsFilesOpenIsCountedAsMissedNotLost) {
    // A made-up /proc: thread 4243 is in its process's task list, but its files are gone.
    namespace fs = std::filesystem;
    fs::path proc = fs::path(testing::TempDir()) / "procview-gone";
    fs::remove_all(proc);
    fs::create_directories(proc / "4242/task/4242");
    fs::create_directories(proc / "4242/task/4243");
    std::ofstream(proc / "4242/task/4242/stat") << "4242 (x) S 1 4242 4242\n";
    std::ofstream(proc / "4242/task/4242/schedstat") << "1 2 3\n";
    procview::Sampler sampler(4242, {proc.string(), false, false});
    sampler.sample();
    procview::View view = sampler.take();
    ASSERT_EQ(view.threads.size(), 1u);
    ASSERT_EQ(view.missed.size(), 1u);
    EXPECT_EQ(view.missed[0].tid, 4243);
    fs::remove_all(proc);
}

TEST(Sampler, EveryThreadIsFollowedWhileADescriptorIsLeftAndThoseBeyondAreSaid) {
    // A made-up /proc: a process of 300 threads.
    namespace fs = std::filesystem;
    fs::path proc = fs::path(testing::TempDir()) / "procview-many";
    fs::remove_all(proc);
    for (int tid = 4242; tid < 4242 + 300; tid++) {
        fs::path task = proc / "4242/task" / std::to_string(tid);
        fs::create_directories(task);
        // A name may hold spaces and parentheses (pthread_setname_np takes any 15 bytes).
        std::ofstream(task / "stat") << tid << " (w (1) x) S 1 4242 4242\n";
        std::ofstream(task / "schedstat") << "1 2 3\n";
    }
    auto sampled = [&] {
        procview::Sampler sampler(4242, {proc.string(), false, false});
        sampler.sample();
        return sampler.take();
    };
    procview::View all = sampled();
    EXPECT_EQ(all.threads.size(), 300u);
    EXPECT_TRUE(all.all_followed) << all.unreadable;
    EXPECT_EQ(all.threads.back().name, "w (1) x") << "as the kernel calls it";

    // Room for 100 more descriptors: two a thread, so 50 threads.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    auto open_now = static_cast<rlim_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
    rlimit fewer = limit;
    fewer.rlim_cur = open_now + 100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
    procview::View some = sampled();
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_GT(some.threads.size(), 40u);
    EXPECT_LT(some.threads.size(), 60u);
    EXPECT_FALSE(some.all_followed) << "what is counted of them is only the least there were";
    EXPECT_EQ(some.unreadable.rfind("the threads beyond the first " +
                                        std::to_string(some.threads.size()) +
                                        " (no file descriptor was left to follow more)",
                                    0),
              0u)
        << "said once, as it reads after \"could not read\": " << some.unreadable;
    fs::remove_all(proc);
}

TEST(Sampler, AnIdHandedOutThatNoReadingPlacedAndThatIsGoneIsSaid) {
    // A made-up /proc: the program's one thread, the last id handed out, and other programs'.
    namespace fs = std::filesystem;
    fs::path proc = fs::path(testing::TempDir()) / "procview-ids";
    for (auto [last, others, placed] : {std::tuple{"4242", std::vector<int>{}, true},
                                        {"4244", {4243, 4244}, true}, // another's, still there
                                        {"4245", {4244}, false}}) {   // 4243, 4245 gone
        fs::remove_all(proc);
        fs::create_directories(proc / "4242/task/4242");
        fs::create_directories(proc / "sys/kernel");
        std::ofstream(proc / "4242/task/4242/stat") << "4242 (x) S 1 4242 4242\n";
        std::ofstream(proc / "4242/task/4242/schedstat") << "1 2 3\n";
        std::ofstream(proc / "sys/kernel/ns_last_pid") << last << "\n";
        for (int other : others)
            fs::create_directories(proc / std::to_string(other));
        procview::Sampler sampler(4242, {proc.string(), false, false});
        sampler.sample();
        EXPECT_EQ(sampler.take().all_placed, placed) << "ids up to " << last;
    }
    fs::remove_all(proc);
}

// Read from /proc alone, or with every switch the kernel recorded.
class Switches : public testing::TestWithParam<bool> {};

TEST_P(Switches, ThreadsAndProcessesThatComeAndGoBetweenReadingsLeaveConsistentPeriods) {
    procview::Sources sources;
    sources.switches = GetParam();
    auto run = sampled({"churn"}, sources, 0.02);
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.view.threads.empty());
    EXPECT_EQ(run.view.threads[0].tid, run.pid);
    if (GetParam() && !run.view.switches_whole)
        GTEST_SKIP() << "switches not recorded here: " << run.view.switches_refused;
    EXPECT_EQ(run.view.switches_whole, GetParam());
    auto states = procview::periods(run.view);
    for (std::size_t i = 0; i < states.size(); i++) {
        const procview::Thread &thread = run.view.threads[i];
        for (std::size_t k = 0; k < states[i].size(); k++) {
            const procview::Period &period = states[i][k];
            EXPECT_LT(period.from, period.to);
            EXPECT_GE(period.from, thread.since - 1e-9);
            double end = thread.gone_at > 0       ? thread.gone_at
                         : thread.samples.empty() ? run.view.times.back()
                                                  : thread.samples.back().at;
            EXPECT_LE(period.to, end + 1e-9);
            // Nothing after its end.
            EXPECT_TRUE(k == 0 || states[i][k - 1].state != State::ended) << "ended, then more";
            if (k > 0) {
                EXPECT_GE(period.from, states[i][k - 1].to - 1e-9) << "overlapping periods";
            }
        }
    }
    EXPECT_LE(most_running(states), run.view.cpus);
}

INSTANTIATE_TEST_SUITE_P(ReadOrRecorded, Switches, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &recorded) {
                             return std::string(recorded.param ? "recorded" : "read");
                         });

TEST(Sampler, ALongRunKeepsItsReadingsBoundedAndDrawsAllItsTotalsCounted) {
    procrun::Options options;
    options.argv = {CD_HELPER_DIR "/thread_states", "spin", "2"};
    options.timeout = 20;
    options.sample_every = 0.001;
    options.max_readings = 50; // thinned three times or more over 0.4 s
    auto run = procrun::run(options);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_LE(run.view.times.size(), 51u);
    EXPECT_GE(run.view.times.size(), 25u);
    // Each thread drawn running all its totals counted, however few readings were kept (but for
    // what, read one thread after another, adds up to more than the CPUs held), and never more
    // than the program used.
    auto states = procview::periods(run.view);
    double all_drawn = 0;
    for (std::size_t i = 0; i < states.size(); i++) {
        double drawn = 0;
        for (const procview::Period &period : states[i])
            drawn += period.state == State::running ? period.to - period.from : 0;
        double counted = static_cast<double>(run.view.threads[i].samples.back().run_ns) / 1e9;
        EXPECT_GE(drawn, counted - 0.002) << "thread " << run.view.threads[i].tid;
        all_drawn += drawn;
    }
    // Recorded switches time a stretch on a CPU by the wall clock, which counts what interrupts
    // and a hypervisor took from it, as the program's own clock does not: a few percent on a busy
    // virtual machine (1.3% here beside the other tests).
    EXPECT_LE(all_drawn, run.cpu_seconds * (run.view.switches_whole ? 1.05 : 1) + 0.002);
}

class OnCpus : public testing::TestWithParam<bool> {};

TEST_P(OnCpus, NeverMoreThreadsRunningAtOnceThanCpusAndAllOfThemBusy) {
    bool pinned = GetParam();
    auto run = sampled({"spin", "6"}, {}, 0.001,
                       pinned ? std::vector<std::string>{"taskset", "-c", "0"}
                              : std::vector<std::string>{});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.view.cpus, pinned ? 1 : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(most_running(procview::periods(run.view)), std::min(run.view.cpus, 6));
    EXPECT_EQ(run.view.threads.size(), 7u) << "main and every spinner, however busy the CPUs";
}

INSTANTIATE_TEST_SUITE_P(PinnedOrNot, OnCpus, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &pinned) {
                             return std::string(pinned.param ? "pinned_to_one" : "all");
                         });

} // namespace

namespace {

// The longest period of a thread in `state`.
procview::Period longest(const std::vector<procview::Period> &periods, State state) {
    procview::Period found{0, 0, state};
    for (const procview::Period &period : periods)
        if (period.state == state && period.to - period.from > found.to - found.from)
            found = period;
    return found;
}

// The same, up to when it was next on a CPU: woken, a thread may wait for one (ready) before its
// clock can tell it woke.
procview::Period until_it_ran(const std::vector<procview::Period> &periods, State state) {
    procview::Period found = longest(periods, state);
    for (const procview::Period &period : periods)
        if (period.state == State::ready && std::abs(period.from - found.to) < 1e-9)
            found.to = period.to;
    return found;
}

} // namespace

// Idle, or beside two spinning processes.
class Exact : public testing::TestWithParam<int> {};

TEST_P(Exact, EveryChangeIsDrawnWithinAMillisecondOfWhenTheThreadsOwnClockSawIt) {
    Spinning beside(GetParam());
    auto run = sampled({"clocked"});
    ASSERT_EQ(run.exit_code, 0);
    if (!run.view.switches_whole)
        GTEST_SKIP() << "switches not recorded here: " << run.view.switches_refused;
    // What each thread measured, in milliseconds of its program's clock.
    std::map<std::string, std::pair<double, double>> measured;
    for (const std::string &line : run.texts()) {
        char who[16], what[16];
        double from = 0, to = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%15s %15s %lf %lf", who, what, &from, &to), 4) << line;
        measured[std::string(who) + " " + what] = {from, to};
    }
    ASSERT_EQ(measured.size(), 3u);
    auto states = procview::periods(run.view);
    ASSERT_GE(states.size(), 2u);
    std::map<std::string, procview::Period> drawn = {
        {"main sleeping", until_it_ran(states[0], State::sleeping)},
        {"worker sleeping", until_it_ran(states[1], State::sleeping)},
        {"worker blocked", until_it_ran(states[1], State::blocked)}};
    // The program's clock began a little after the run's: by as much as main's sleep was drawn
    // later than it measured.
    double offset = drawn["main sleeping"].from * 1e3 - measured["main sleeping"].first;
    for (const auto &[what, times] : measured) {
        const procview::Period &period = drawn[what];
        for (auto [at, from_drawing] :
             {std::pair{times.first, period.from}, std::pair{times.second, period.to}}) {
            double tolerance = std::max(1.0, 0.03 * at);
            EXPECT_NEAR(from_drawing * 1e3, at + offset, tolerance)
                << what << " (the drawing's offset " << offset << " ms)";
        }
    }
}

TEST_P(Exact, EveryChildThatLivedAnInstantIsDrawnAfterItsParentAndNothingAfterItsEnd) {
    Spinning beside(GetParam());
    auto run = sampled({"forks", "50"});
    ASSERT_EQ(run.exit_code, 0);
    if (!run.view.switches_whole)
        GTEST_SKIP() << "switches not recorded here: " << run.view.switches_refused;
    ASSERT_EQ(run.texts(), std::vector<std::string>{"reaped 50"});
    auto states = procview::periods(run.view);
    ASSERT_EQ(states.size(), 51u) << "the program and every child, each a row";
    ASSERT_FALSE(states[0].empty());
    double parent_from = states[0].front().from, created_before = 0;
    for (std::size_t i = 1; i < states.size(); i++) {
        const auto &periods = states[i];
        ASSERT_FALSE(periods.empty()) << "child " << i << " drawn as nothing";
        EXPECT_GE(periods.front().from, parent_from) << "child " << i << " before its parent";
        EXPECT_GE(periods.front().from, created_before)
            << "child " << i << " before the one before";
        created_before = periods.front().from;
        EXPECT_GT(longest(periods, State::running).to, 0) << "child " << i << " never ran";
        for (std::size_t k = 0; k + 1 < periods.size(); k++)
            EXPECT_NE(periods[k].state, State::ended) << "child " << i << " ended, then more";
    }
}

INSTANTIATE_TEST_SUITE_P(IdleOrBusy, Exact, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int> &spinning) {
                             return spinning.param == 0 ? std::string("idle")
                                                        : std::string("beside_two_spinning");
                         });

TEST(Sampler, SwitchesTheKernelRefusesAreSaidAndTheReadingsDrawTheRest) {
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    procview::Sampler sampler(gone);
    sampler.sample();
    procview::View view = sampler.take();
    EXPECT_FALSE(view.switches_whole);
    EXPECT_NE(view.unreadable.find("each switch as the kernel made it (perf_event_open: "),
              std::string::npos)
        << view.unreadable;
}

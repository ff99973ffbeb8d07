// From switches to states: the kernel recorded the moment each thread was created, put on a CPU,
// taken off one (still runnable, or to wait) and ended, so those moments are drawn as they are.
// What it waited in, off a CPU, is what a reading found it in then; how much of a wait was spent
// runnable again, woken but not yet on a CPU, is what its run-queue total grew by.
#include "proc_view.h"

#include "switches.h"

#include <algorithm>

namespace procview {

namespace {

// How long reading one thread's state and call may take after the moment stamped on it.
constexpr double kReadTakes = 0.0002;

// A stretch off a CPU, from being taken off (or created) to being put back on.
struct Gap {
    double from, to;
    bool runnable;    // preempted, or created: ready all of it
    State state;      // what it waited in, while not runnable
    double ready = 0; // of its end, runnable again (woken), waiting for a CPU
};

// What each wait was spent in, as the readings inside it found it, and how much of each ended
// runnable: between two readings the run-queue total grew by the whole of each preempted gap, and
// by the runnable end of each wait, counted as it was put back on a CPU.
void fill_in(std::vector<Gap> &gaps, const Thread &thread) {
    std::vector<const Sample *> read;
    for (const Sample &sample : thread.samples)
        if (sample.read_at >= 0)
            read.push_back(&sample);
    for (Gap &gap : gaps) {
        if (gap.runnable)
            continue;
        for (const Sample *sample : read) {
            // A state is read a moment after read_at (its stat, then its call): found waiting, it
            // may have gone off its CPU in that moment, and the wait it was found in is this one.
            bool waiting = sample->state != State::running;
            double read_until = sample->read_at + (waiting ? kReadTakes : 0);
            if (read_until <= gap.from || sample->read_at >= gap.to)
                continue;
            if (waiting && gap.state == State::waiting)
                gap.state = sample->state;
            // Read runnable again: woken by then.
            if (sample->state == State::running)
                gap.ready = std::max(gap.ready, gap.to - sample->read_at);
        }
    }
    std::uint64_t wait_before = 0;
    double after = thread.since;
    for (const Sample *sample : read) {
        double grew =
            static_cast<double>(sample->wait_ns - std::min(wait_before, sample->wait_ns)) / 1e9;
        std::vector<Gap *> woken;
        double woken_span = 0;
        for (Gap &gap : gaps) {
            if (gap.to <= after || gap.to > sample->read_at)
                continue;
            if (gap.runnable) {
                grew -= gap.to - gap.from;
            } else {
                woken.push_back(&gap);
                woken_span += gap.to - gap.from;
            }
        }
        // Several waits ended here: the total is shared by their lengths, which is exact for one.
        for (Gap *gap : woken) {
            double share = grew > 0 ? grew * (gap->to - gap->from) / woken_span : 0;
            gap->ready = std::clamp(std::max(gap->ready, share), 0.0, gap->to - gap->from);
        }
        wait_before = sample->wait_ns;
        after = sample->read_at;
    }
}

} // namespace

// The periods of a thread the kernel recorded switches of; empty when it recorded none.
std::vector<Period> switched_periods(const View &view, const Thread &thread,
                                     const std::vector<const Switch *> &changes) {
    std::vector<Period> drawn;
    if (changes.empty())
        return drawn;
    std::vector<Gap> gaps;
    std::vector<std::pair<double, double>> on_cpu;
    double from = changes.front()->at, ended = -1;
    enum class Now { running, off, none } now = Now::none;
    // Taken off (or ended) first: it was on a CPU when the recording began, and ran from where it
    // is first known to have been (the program from the start, before anything it created).
    if (Switch::Kind first = changes.front()->kind; first == Switch::Kind::off_runnable ||
                                                    first == Switch::Kind::off_waiting ||
                                                    first == Switch::Kind::ended) {
        now = Now::running;
        from = std::min(thread.since, from);
    }
    bool runnable_off = false;
    for (const Switch *change : changes) {
        double at = change->at;
        switch (change->kind) {
        case Switch::Kind::created:
            now = Now::off;
            runnable_off = true; // a new thread is runnable until it first runs
            from = at;
            break;
        case Switch::Kind::on:
            if (now == Now::off)
                gaps.push_back({from, at, runnable_off, State::waiting});
            now = Now::running;
            from = at;
            break;
        case Switch::Kind::off_runnable:
        case Switch::Kind::off_waiting:
            if (now == Now::running)
                on_cpu.emplace_back(from, at);
            now = Now::off;
            runnable_off = change->kind == Switch::Kind::off_runnable;
            from = at;
            break;
        case Switch::Kind::ended:
            if (now == Now::running)
                on_cpu.emplace_back(from, at);
            else if (now == Now::off)
                gaps.push_back({from, at, runnable_off, State::waiting});
            ended = at;
            now = Now::none;
            break;
        }
        if (ended >= 0)
            break;
    }
    // Still there when the run was over (it was ended then, and nothing told of it).
    double last = view.times.empty() ? from : std::max(view.times.back(), from);
    if (now == Now::running)
        on_cpu.emplace_back(from, last);
    else if (now == Now::off)
        gaps.push_back({from, last, runnable_off, State::waiting});

    fill_in(gaps, thread);
    std::size_t g = 0;
    auto gaps_until = [&](double until) {
        for (; g < gaps.size() && gaps[g].from < until; g++) {
            const Gap &gap = gaps[g];
            if (gap.runnable) {
                append(drawn, gap.from, gap.to, State::ready);
                continue;
            }
            append(drawn, gap.from, gap.to - gap.ready, gap.state);
            append(drawn, gap.to - gap.ready, gap.to, State::ready);
        }
    };
    for (const auto &[on, off] : on_cpu) {
        gaps_until(on);
        append(drawn, on, off, State::running);
    }
    gaps_until(last + 1);
    // A process is a zombie from its end until it is reaped: the reading that found it gone.
    if (ended >= 0 && thread.tid == thread.pid) {
        double reaped = thread.gone_at > ended ? thread.gone_at
                        : !thread.samples.empty() && thread.samples.back().at > ended
                            ? thread.samples.back().at
                            : ended;
        append(drawn, ended, reaped, State::ended);
    }
    // Before the program was let go it was the runner's, getting it ready.
    std::erase_if(drawn, [](const Period &period) { return period.to <= 0; });
    if (!drawn.empty())
        drawn.front().from = std::max(drawn.front().from, 0.0);
    return drawn;
}

} // namespace procview

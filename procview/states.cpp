// From samples to states: how long each thread ran and waited between two readings is what its
// totals grew by; here that is laid out in time, and nothing is drawn that they did not count.
#include "proc_view.h"
#include "switches.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace procview {

void append(std::vector<Period> &periods, double from, double to, State state) {
    if (to <= from)
        return;
    if (!periods.empty() && periods.back().state == state && periods.back().to >= from) {
        periods.back().to = std::max(periods.back().to, to);
        return;
    }
    periods.push_back({from, to, state});
}

namespace {

// Samples record a runnable thread as running.
bool runnable(State state) {
    return state == State::running;
}

// One thread over one interval between readings, or over several in a row where it stayed
// asleep or blocked and nothing was read of it: those it cannot have run in, and they are one.
struct Slot {
    double from, to;
    double run = 0, wait = 0; // what of its counted time is laid out here
    std::uint32_t k;          // the interval it ends with (ending at times[k])
    State before, after;      // at the reading that opens it, and that closes it
    bool moved = false;       // it was put on a CPU, or its totals grew
    bool first = false, vanished = false;

    double span() const { return to - from; }
    // Whether it could have run or waited here at all: not while it stayed asleep, and not once
    // it was read ended (a zombie's last switch can still add to its totals: that came before).
    bool open() const {
        return before != State::ended && (runnable(before) || runnable(after) || moved || vanished);
    }
    double room() const { return open() ? std::max(span() - run - wait, 0.0) : 0; }
};

// What a thread's totals counted, laid out in the order the kernel counted it. Each update of a
// runnable thread's totals counts the time since the update before, so what they count follows
// on from where the last update left off, and never falls later than the reading that saw it.
class Layout {
  public:
    explicit Layout(std::vector<Slot> &slots) : slots_(slots) {}

    // Lays out what the reading closing slot `j` counted: its totals grew by `run` and `wait`
    // seconds, and it was `put_on` a CPU or not. Slots are laid out in order, each once it is
    // there: nothing here looks past the slot it lays out.
    void counted(std::size_t j, double run, double wait, bool put_on) {
        Slot &slot = slots_[j];
        if (slot.first) {
            // It started somewhere in its first interval: what it counted lies at the end.
            slot.run = std::min(run, slot.span());
            slot.wait = std::min(wait, slot.span() - slot.run);
            next_ = j + 1;
            return;
        }
        // Read asleep or blocked, it had nothing left uncounted: all of this came after.
        if (!runnable(slot.before))
            next_ = std::max(next_, j);
        if (put_on) {
            place(wait, &Slot::wait, j);
            place(run, &Slot::run, j);
        } else {
            place(run, &Slot::run, j);
            place(wait, &Slot::wait, j);
        }
    }

    // The room left from where the counting stands up to slot `j`, the one it vanished in.
    double room_until(std::size_t j) const {
        double room = 0;
        for (std::size_t k = next_; k <= j && k < slots_.size(); k++)
            room += slots_[k].room();
        return room;
    }

    void ran_at_the_end(double seconds, std::size_t j) { place(seconds, &Slot::run, j); }

  private:
    void place(double seconds, double Slot::*field, std::size_t until) {
        while (seconds > 1e-12 && next_ <= until) {
            Slot &slot = slots_[next_];
            double take = std::min(slot.room(), seconds);
            slot.*field += take;
            seconds -= take;
            if (seconds > 1e-12)
                next_++;
        }
        // More than fits before the reading that saw it: it began earlier than the counting was
        // thought to stand (a thread starts somewhere in its first interval, and one read asleep
        // may wake before that reading is over). It goes in the room before, the latest first.
        for (std::size_t k = std::min(until, slots_.size() - 1) + 1; seconds > 1e-12 && k-- > 0;) {
            double take = std::min(slots_[k].room(), seconds);
            slots_[k].*field += take;
            seconds -= take;
        }
    }

    std::vector<Slot> &slots_;
    std::size_t next_ = 0;
};

// The process clock's record of its ended threads, at the last reading up to `at`.
std::uint64_t ended_by(const ProcessClock &clock, double at) {
    std::uint64_t ended = 0;
    for (const auto &[when, ns] : clock.ended_ns)
        if (when <= at)
            ended = ns;
    return ended;
}

// A thread's running in one interval: `run` seconds somewhere in [from, the interval's end].
struct Runner {
    std::size_t thread;
    double from, run;
};

// Lays the interval's running out on the CPUs: no CPU holds more than the interval, no thread
// runs on two CPUs at once, so no more threads run at any moment than there are CPUs. The
// interval is cut where threads begin; in each piece the CPUs go first to the threads with the
// most left to run (were they kept for later, a thread could not run it all before the interval
// ends), and then the threads are packed onto the CPUs one after another (McNaughton's rule).
// Readings taken one after another, not at one instant, can add up to a little more than the
// CPUs hold: that is not drawn.
std::vector<std::vector<std::pair<double, double>>> on_cpus(const std::vector<Runner> &runners,
                                                            double start, double end, int cpus) {
    std::vector<double> cuts{start, end};
    for (const Runner &runner : runners)
        if (runner.run > 0)
            cuts.push_back(std::clamp(runner.from, start, end));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<double> left(runners.size());
    for (std::size_t r = 0; r < runners.size(); r++)
        left[r] = std::max(runners[r].run, 0.0);
    std::vector<std::vector<double>> share(cuts.size() - 1, std::vector<double>(runners.size()));
    for (std::size_t c = 0; c + 1 < cuts.size(); c++) {
        double span = cuts[c + 1] - cuts[c];
        auto begun = [&](std::size_t r) { return runners[r].from <= cuts[c] + 1e-12; };
        // What each would run here were the threads with more left than `level` brought down to it.
        auto wanted = [&](double level) {
            double sum = 0;
            for (std::size_t r = 0; r < runners.size(); r++)
                if (begun(r))
                    sum += std::clamp(left[r] - level, 0.0, span);
            return sum;
        };
        double low = 0;
        if (wanted(0) > cpus * span) {
            double high = *std::max_element(left.begin(), left.end());
            for (int step = 0; step < 60; step++)
                (wanted((low + high) / 2) > cpus * span ? low : high) = (low + high) / 2;
            low = high;
        }
        for (std::size_t r = 0; r < runners.size(); r++) {
            if (begun(r)) {
                share[c][r] = std::clamp(left[r] - low, 0.0, span);
                left[r] -= share[c][r];
            }
        }
    }

    std::vector<std::vector<std::pair<double, double>>> ran(runners.size());
    for (std::size_t c = 0; c + 1 < cuts.size(); c++) {
        double from = cuts[c], span = cuts[c + 1] - from, cursor = 0;
        for (std::size_t r = 0; r < runners.size(); r++) {
            double take = share[c][r];
            if (take <= 1e-12)
                continue;
            if (cursor + take <= span + 1e-12) {
                ran[r].emplace_back(from + cursor, from + std::min(cursor + take, span));
                cursor = cursor + take >= span - 1e-12 ? 0 : cursor + take;
            } else {
                // Onto the next CPU: what does not fit ends this one and begins that one.
                double spill = take - (span - cursor);
                ran[r].emplace_back(from, from + spill);
                ran[r].emplace_back(from + cursor, from + span);
                cursor = spill;
            }
        }
    }
    return ran;
}

std::size_t index_of(const std::vector<double> &times, double at) {
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), at) -
                                    times.begin());
}

// A thread's slots, in order: one for each interval it was read in, one for each stretch of
// intervals it stayed where it was, so that they grow with what it did, not with time; what its
// totals counted is laid out in them as each is made.
void lay_out(const Thread &thread, const std::vector<double> &times, std::vector<Slot> &own,
             Layout &layout) {
    if (thread.samples.empty())
        return;
    std::size_t first = index_of(times, thread.samples.front().at);
    std::size_t last = index_of(times, thread.samples.back().at);
    bool vanished = thread.gone_at > thread.samples.back().at;
    std::size_t end = vanished ? index_of(times, thread.gone_at) : last;
    std::uint64_t run = 0, wait = 0, switches = 0;
    State state = thread.samples.front().state;
    auto next = thread.samples.begin();
    for (std::size_t k = first; k <= end && k < times.size(); k++) {
        bool read = next != thread.samples.end() && next->at <= times[k];
        if (!read && k > first && k <= last && !runnable(state)) {
            // Asleep or blocked until the interval of its next reading.
            std::size_t until =
                std::min(next != thread.samples.end() ? index_of(times, next->at) - 1 : last, last);
            until = std::max(until, k);
            own.push_back({times[k - 1], times[until], 0, 0, static_cast<std::uint32_t>(until),
                           state, state});
            k = until;
            continue;
        }
        Slot slot{k == first ? thread.since : times[k - 1],
                  times[k],
                  0,
                  0,
                  static_cast<std::uint32_t>(k),
                  state,
                  state};
        slot.first = k == first;
        slot.vanished = k > last;
        double grew_run = 0, grew_wait = 0;
        bool put_on = false;
        if (read) {
            grew_run = static_cast<double>(next->run_ns - std::min(run, next->run_ns)) / 1e9;
            grew_wait = static_cast<double>(next->wait_ns - std::min(wait, next->wait_ns)) / 1e9;
            put_on = next->switches != switches;
            slot.moved = next->run_ns != run || next->wait_ns != wait || put_on || slot.first;
            run = next->run_ns;
            wait = next->wait_ns;
            switches = next->switches;
            state = slot.after = next->state;
            ++next;
        }
        own.push_back(slot);
        if (!slot.vanished)
            layout.counted(own.size() - 1, grew_run, grew_wait, put_on);
    }
    own.shrink_to_fit();
}

// What threads that ended between two readings ran after the first: what their process's clock
// counted of its ended threads over that interval, beyond the totals last read. Those that
// vanished together share it, each as far as it had room to have run.
void ran_at_their_end(const View &view, std::vector<std::vector<Slot>> &slots,
                      std::vector<Layout> &layouts) {
    const std::size_t threads = view.threads.size();
    auto vanished = [&](std::size_t i) {
        return !view.threads[i].samples.empty() && !slots[i].empty() && slots[i].back().vanished;
    };
    for (const ProcessClock &clock : view.clocks) {
        std::vector<bool> done(threads);
        for (std::size_t i = 0; i < threads; i++) {
            const Thread &thread = view.threads[i];
            if (thread.pid != clock.pid || !vanished(i) || done[i])
                continue;
            double from = thread.samples.back().at, to = thread.gone_at;
            std::vector<std::size_t> together;
            double last_totals = 0, room = 0;
            for (std::size_t j = i; j < threads; j++) {
                const Thread &other = view.threads[j];
                if (other.pid == clock.pid && vanished(j) && other.gone_at == to &&
                    other.samples.back().at == from) {
                    together.push_back(j);
                    last_totals += static_cast<double>(other.samples.back().run_ns) / 1e9;
                    room += layouts[j].room_until(slots[j].size() - 1);
                }
            }
            std::uint64_t ended_then = ended_by(clock, from), ended_now = ended_by(clock, to);
            double grew = static_cast<double>(ended_now - std::min(ended_now, ended_then)) / 1e9;
            double after = std::min(std::max(grew - last_totals, 0.0), room);
            for (std::size_t j : together) {
                double share =
                    room > 0 ? after * layouts[j].room_until(slots[j].size() - 1) / room : 0;
                layouts[j].ran_at_the_end(share, slots[j].size() - 1);
                done[j] = true;
            }
        }
    }
}

// Where a slot's running may start (found runnable, its totals hold its whole life so far: it
// began where they begin), and how much it ran.
Runner runner_of(std::size_t i, const Slot &slot) {
    double from = slot.from;
    if (slot.first && runnable(slot.after))
        from = std::max(from, slot.to - slot.run - slot.wait);
    return Runner{i, from, std::min(slot.run, slot.to - from)};
}

// A thread's slot as periods: its stretches on a CPU, and around them the rest of it.
void draw(std::vector<Period> &drawn, const Slot &slot, double from,
          const std::vector<std::pair<double, double>> &ran) {
    double to = slot.to, own_span = to - from, run = 0;
    for (const auto &[ran_from, ran_to] : ran)
        run += ran_to - ran_from;
    // The rest: waiting for a CPU; off one, in the state read at the end (or, woken here, in
    // the state it was in before); and what no total counted.
    double wait = std::min(slot.wait, own_span - run), rest = own_span - run - wait;
    std::pair<State, double> pieces[2] = {{State::ready, wait}, {slot.after, rest}};
    if (!slot.open()) {
        pieces[1].first = slot.before; // a zombie is ended until it is reaped
    } else if (slot.vanished || (runnable(slot.after) && (slot.first || runnable(slot.before)))) {
        pieces[1].first = State::not_seen;
    } else if (runnable(slot.after)) {
        pieces[1].first = slot.before;
        std::swap(pieces[0], pieces[1]);
    }
    std::size_t part = 0;
    auto fill = [&](double gap_from, double gap_to) {
        for (double at = gap_from; at < gap_to && part < 2;) {
            double take = std::min(pieces[part].second, gap_to - at);
            append(drawn, at, at + take, pieces[part].first);
            at += take;
            pieces[part].second -= take;
            if (pieces[part].second <= 1e-12)
                part++;
        }
    };
    double at = from;
    for (const auto &[ran_from, ran_to] : ran) {
        fill(at, ran_from);
        append(drawn, ran_from, ran_to, State::running);
        at = ran_to;
    }
    fill(at, to);
}

// A thread read ended does nothing after: where the totals were laid out past that (a zombie's
// last switch counted late), the readings cannot order the two, and it is not seen until its
// last time on the move.
void never_after_its_end(std::vector<Period> &drawn) {
    auto ended = std::find_if(drawn.begin(), drawn.end(),
                              [](const Period &p) { return p.state == State::ended; });
    auto last_move = std::find_if(drawn.rbegin(), drawn.rend(),
                                  [](const Period &p) { return p.state != State::ended; });
    if (ended == drawn.end() || last_move.base() <= ended)
        return;
    double from = ended->from, to = std::prev(last_move.base())->to;
    std::vector<Period> possible(drawn.begin(), ended);
    append(possible, from, to, State::not_seen);
    append(possible, to, drawn.back().to, State::ended);
    drawn = std::move(possible);
}

} // namespace

std::vector<std::vector<Period>> periods(const View &view) {
    const std::vector<double> &times = view.times;
    const std::size_t threads = view.threads.size();
    std::vector<std::vector<Slot>> slots(threads);
    std::vector<Layout> layouts;
    layouts.reserve(threads);
    for (std::size_t i = 0; i < threads; i++)
        lay_out(view.threads[i], times, slots[i], layouts.emplace_back(slots[i]));
    ran_at_their_end(view, slots, layouts);

    // The slots that ran, interval by interval, are laid out on the CPUs together; one that did
    // not run takes no CPU from the others, and is drawn on its own, in its thread's order.
    struct Ran {
        std::uint32_t k, thread, slot;
    };
    std::vector<Ran> ran_slots;
    for (std::size_t i = 0; i < threads; i++) {
        for (std::size_t j = 0; j < slots[i].size(); j++) {
            if (runner_of(i, slots[i][j]).run > 0)
                ran_slots.push_back(
                    {slots[i][j].k, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
    }
    std::stable_sort(ran_slots.begin(), ran_slots.end(),
                     [](const Ran &a, const Ran &b) { return a.k < b.k; });
    std::vector<std::vector<Period>> drawn(threads);
    std::vector<std::size_t> drawn_up_to(threads); // each thread's next slot to draw
    auto draw_until = [&](std::size_t i, std::size_t j) {
        for (; drawn_up_to[i] < j; drawn_up_to[i]++) {
            const Slot &slot = slots[i][drawn_up_to[i]];
            draw(drawn[i], slot, runner_of(i, slot).from, {});
        }
    };
    for (std::size_t n = 0; n < ran_slots.size();) {
        std::size_t k = ran_slots[n].k, from = n;
        std::vector<Runner> runners;
        for (; n < ran_slots.size() && ran_slots[n].k == k; n++)
            runners.push_back(
                runner_of(ran_slots[n].thread, slots[ran_slots[n].thread][ran_slots[n].slot]));
        auto ran = on_cpus(runners, k == 0 ? 0 : times[k - 1], times[k], view.cpus);
        for (std::size_t r = 0; r < runners.size(); r++) {
            std::size_t i = ran_slots[from + r].thread, j = ran_slots[from + r].slot;
            draw_until(i, j);
            draw(drawn[i], slots[i][j], runners[r].from, ran[r]);
            drawn_up_to[i] = j + 1;
        }
    }
    for (std::size_t i = 0; i < threads; i++) {
        draw_until(i, slots[i].size());
        never_after_its_end(drawn[i]);
    }
    // The program was there from the start, before anything it created: what its first reading
    // did not count of that is not seen, not a blank a child could be drawn ahead of.
    if (threads > 0 && !drawn[0].empty() && view.threads[0].tid == view.threads[0].pid &&
        drawn[0].front().from > 0) {
        std::vector<Period> from_the_start;
        from_the_start.reserve(drawn[0].size() + 1);
        from_the_start.push_back({0, drawn[0].front().from, State::not_seen});
        for (const Period &period : drawn[0])
            from_the_start.push_back(period);
        drawn[0] = std::move(from_the_start);
    }
    if (view.switches_whole) {
        std::map<pid_t, std::vector<const Switch *>> changes;
        for (const Switch &change : view.switches)
            changes[change.tid].push_back(&change);
        for (std::size_t i = 0; i < threads; i++) {
            auto found = changes.find(view.threads[i].tid);
            if (found == changes.end())
                continue;
            std::vector<Period> exact = switched_periods(view, view.threads[i], found->second);
            if (!exact.empty())
                drawn[i] = std::move(exact);
        }
    }
    return drawn;
}

} // namespace procview

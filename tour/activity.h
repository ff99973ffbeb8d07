// What the tour saw a program do: one row per real thread or process with its states over time as
// the kernel saw them, the lines printed (each on the row of the thread that printed it, where
// that can be told), and counters measured from the states. The timelines and the trace are both
// drawn from it, and the kernel's questions of the quiz judged by it.
#pragma once

#include "proc_run.h"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace tour {

using procview::State;

// A stretch of a row in one state, in seconds since the program started: a period as the
// kernel's view gives it.
using Phase = procview::Period;

struct Row {
    std::string name;       // "main", "car 1", "side 1000", "parent"
    pid_t pid = 0, tid = 0; // the real ids
    int process = 0;        // 0 for the program, then each process it forked, in order
    int thread = 0;         // 0 for a process's main thread, then each it created, in order
    std::vector<Phase> phases;
    // What the readings prove of its time on a CPU, as laid out phases cannot: the stretches
    // (from, to] they cannot rule out that it ran in, and what its totals counted it ran at each
    // reading where they grew (the reading's index in Activity::readings, seconds).
    std::vector<std::pair<double, double>> may_run{};
    std::vector<std::pair<std::size_t, double>> counted{};
};

struct Printed {
    procrun::Line line;
    int row; // index into rows: the thread that printed it, or else the program's own (0)
};

// How many rows were in one state, from each moment on.
struct Counter {
    std::string label; // "cars blocked on the road"
    std::vector<std::pair<double, int>> counts;
};

// What to see on a timeline: words, and where they point at states, the states themselves, which
// whoever draws the timeline shows with its own marks (the terminal: " (#)", " (# and +)").
struct Caption {
    struct Piece {
        std::string text;
        std::vector<State> marks{};
    };
    std::vector<Piece> pieces;

    Caption() = default;
    Caption(std::string text) : pieces{{std::move(text)}} {}  // NOLINT: words are a caption
    Caption(const char *text) : Caption(std::string(text)) {} // NOLINT: so are literal ones
    bool empty() const { return pieces.empty(); }
    Caption &operator+=(const std::string &text);
    // The marks of these states, pointed at by the words before them.
    Caption &operator+=(std::initializer_list<State> states);
    Caption &operator+=(State state) { return *this += {state}; }
    // A friend found only beside a caption, so that words + words stays words.
    template <typename More> friend Caption operator+(Caption caption, const More &more) {
        caption += more;
        return caption;
    }
};

struct Activity {
    std::string program;
    pid_t pid = 0; // the program's process id
    std::vector<Row> rows;
    std::vector<Printed> lines;
    std::vector<Counter> counters;
    int cpus = 1;
    std::vector<double> readings; // the moments the kernel's view was read
    double end = 0;               // when the last process ended
    bool kernel_view = false; // rows and states from /proc; else the program's row and its lines
    bool exact = false;       // every switch was recorded: the states change when they did
    // Every thread the program had has its row; else some may have gone unseen (unfollowed, or
    // lived and ended between two readings where no id told of them).
    bool all_seen = true;
    std::string figures; // one line of what the kernel counted (time on a CPU, waiting)
    Caption to_see;      // what to see: only what this run showed
};

// Seconds spent in each state.
struct Durations {
    std::array<double, procview::kStates> seconds{};
    double &operator[](State state) { return seconds[static_cast<std::size_t>(state)]; }
    double operator[](State state) const { return seconds[static_cast<std::size_t>(state)]; }
    Durations &operator+=(const Durations &more);
};
// What a row spent in each state between two moments (a row not yet started or already gone
// spends none).
Durations time_in(const Row &row, double from, double to);
double total(const Durations &durations);

// The most rows (of those `counted`) in `state` at any one moment, and the counts over time.
using RowFilter = bool (*)(const Row &row);
std::vector<std::pair<double, int>> count_over_time(const Activity &activity, State state,
                                                    RowFilter counted);
int most_at_once(const Activity &activity, State state, RowFilter counted);

// How many rows (of those `counted`) were on a CPU at once at the most, as far as the readings
// prove it: `least` at some moment, since their totals grew by more than fewer CPUs could have
// run, and never more than `most`, since no more of them could have run at one moment.
struct AtOnce {
    int least = 0, most = 0;
};
AtOnce running_at_once(const Activity &activity, RowFilter counted);

// At most this many columns of time.
inline constexpr int kTimelineColumns = 60;

// The finest step of time (a tenth of a millisecond, ..., an hour) that fits `end` into `columns`.
double step_for(double end, std::size_t columns);

// The most a counter held for most of a step, at the finest steps a timeline draws it: the most
// its row ever shows.
int most_held(const Counter &counter, double end);

// The count a counter held for most of each of `n` steps of time from the start, in one pass
// over its counts: as a row's mark shows what the row mostly did, not a moment of it (a car
// blocked for microseconds on a lock inside printf).
std::vector<int> held_longest(const Counter &counter, double step, int n);

// The rows a timeline draws, each with its time in every state: every row, or of many the
// busiest (on a CPU or blocked the longest), in creation order, and the rest summed.
struct Drawn {
    std::vector<std::size_t> rows; // into Activity::rows
    std::vector<Durations> spent;  // by each of them, over the whole run
    std::size_t rest = 0;          // the rows not drawn
    bool rest_are_processes = false;
    Durations rest_spent{};
};
// The rows to draw: all of them when there are no more than `most` (or `most` is 0).
Drawn drawn_rows(const Activity &activity, std::size_t most);

// Fills a row's may_run and counted from its thread's readings.
void read_runs(Row &row, const procview::Thread &thread, const std::vector<double> &readings);

// Rows of threads a program created (workers), not a process's main thread.
bool workers(const Row &row);
bool every_row(const Row &row);

} // namespace tour

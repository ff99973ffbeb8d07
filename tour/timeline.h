// Timelines in the terminal: one row per thread or process, one column per step of time, a mark
// per state with its legend, the counters under the rows, an axis, a line saying what to see and
// one of what the kernel counted. Several programs drawn together share one scale.
#pragma once

#include "activity.h"

#include <string>
#include <vector>

namespace tour {

// The mark a state is drawn with.
char mark(State state);

// A caption as the terminal shows it: its words, and after them the marks of the states they
// point at, "on a CPU (#)", of those among the marks `drawn` (all, when none are given).
std::string text_of(const Caption &caption, const std::string &drawn = "");

// The legend and what to see are wrapped to `width` (0: not wrapped), and the columns of time fit
// beside the names. With `drawn`, of the one activity only the rows it names, and a line summing
// the rest.
std::string draw_timeline(const std::vector<const Activity *> &activities, std::size_t width = 0,
                          const Drawn *drawn = nullptr);

// How long each row drawn spent in each state, one line a row (and one for the rest), a column
// for each state some row was in.
std::string draw_table(const Activity &activity, const Drawn &drawn);

// That table's contents: its columns, and each line's name and cells ("1.25 s", "-" for none).
struct TimeTable {
    std::vector<State> states;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> cells;
};
TimeTable time_table(const Activity &activity, const Drawn &drawn);

// The rows not drawn: "37 more threads"; and with what they did: "37 more threads: 0.40 s on a
// CPU, 12.00 s blocked".
std::string rest_name(const Drawn &drawn);
std::string rest_of(const Drawn &drawn);

// The tour's time column: "+1.25s", right-aligned to the width of "+999.99s" (before any colour
// is added), so that the column lines up.
std::string stamp(double seconds);

} // namespace tour

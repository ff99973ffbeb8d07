#include "timeline.h"

#include "prose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tour {
namespace {

// A count past 9 in a counter's row.
constexpr char kMoreThanNine = '>';

std::string duration(double seconds) {
    char text[32];
    if (seconds >= 1 || seconds == 0)
        snprintf(text, sizeof text, "%gs", seconds);
    else
        snprintf(text, sizeof text, "%gms", seconds * 1000);
    return text;
}

// A row's time in a state, in the table: "-" for none.
std::string spent(double seconds_in) {
    return seconds_in < 0.00005 ? "-" : seconds(seconds_in);
}

// The mark of each row of one activity in one column [from, to): each row's state for most of
// the column, but no more rows drawn running than the CPUs that were busy in it (those that ran
// most), so that a column never shows more threads running than the machine can run.
std::vector<char> column_of(const Activity &activity, double from, double to) {
    std::vector<char> marks(activity.rows.size(), ' ');
    std::vector<Durations> in;
    double running = 0;
    for (const Row &row : activity.rows) {
        in.push_back(time_in(row, from, to));
        running += in.back()[State::running];
    }
    auto busy = std::min<long>(std::lround(running / (to - from)), activity.cpus);
    std::vector<std::size_t> by_running(activity.rows.size());
    for (std::size_t i = 0; i < by_running.size(); i++)
        by_running[i] = i;
    std::stable_sort(by_running.begin(), by_running.end(), [&](std::size_t a, std::size_t b) {
        return in[a][State::running] > in[b][State::running];
    });
    // Less than half a CPU busy in the column: a row that mostly ran may still show it, once.
    bool one_more = busy == 0;
    for (std::size_t i : by_running) {
        if (total(in[i]) <= 0)
            continue;
        if (busy > 0 && in[i][State::running] > 0) {
            marks[i] = mark(State::running);
            busy--;
            continue;
        }
        if (one_more && in[i][State::running] > total(in[i]) / 2) {
            marks[i] = mark(State::running);
            one_more = false;
            continue;
        }
        // Its longest state but running; a thread that only ran here, on a CPU busy with more
        // than it, was mostly waiting for it.
        State longest = State::ready;
        for (int s = 0; s < procview::kStates; s++) {
            auto state = static_cast<State>(s);
            if (state != State::running && in[i][state] > in[i][longest])
                longest = state;
        }
        marks[i] = mark(longest);
    }
    return marks;
}

} // namespace

std::string rest_name(const Drawn &drawn) {
    return drawn.rest_are_processes ? counted(drawn.rest, "more process", "more processes")
                                    : counted(drawn.rest, "more thread");
}

std::string rest_of(const Drawn &drawn) {
    return rest_name(drawn) + ": " + seconds(drawn.rest_spent[State::running]) + " on a CPU, " +
           seconds(drawn.rest_spent[State::blocked]) + " blocked";
}

TimeTable time_table(const Activity &activity, const Drawn &drawn) {
    // The states a row can spend its time in, in the order a student asks about them; of those,
    // the columns of the states some row was in.
    static const State order[] = {
        State::running,           State::ready,  State::blocked, State::sleeping, State::in_io,
        State::waiting_for_child, State::paused, State::waiting, State::ended,    State::not_seen};
    TimeTable table;
    std::vector<const Durations *> spent_by;
    for (std::size_t i = 0; i < drawn.rows.size(); i++) {
        table.names.push_back(activity.rows[drawn.rows[i]].name);
        spent_by.push_back(&drawn.spent[i]);
    }
    if (drawn.rest > 0) {
        table.names.push_back(rest_name(drawn));
        spent_by.push_back(&drawn.rest_spent);
    }
    table.cells.resize(table.names.size());
    for (State state : order) {
        bool any = std::any_of(spent_by.begin(), spent_by.end(),
                               [&](const Durations *d) { return spent((*d)[state]) != "-"; });
        if (!any && state != State::running)
            continue;
        table.states.push_back(state);
        for (std::size_t r = 0; r < table.names.size(); r++)
            table.cells[r].push_back(spent((*spent_by[r])[state]));
    }
    return table;
}

std::string draw_table(const Activity &activity, const Drawn &drawn) {
    TimeTable table = time_table(activity, drawn);
    std::size_t name_width = 0;
    for (const std::string &name : table.names)
        name_width = std::max(name_width, name.size());
    std::string out = "\n  " + std::string(name_width, ' ');
    std::vector<std::size_t> widths;
    for (State state : table.states) {
        std::string heading = name(state);
        std::size_t column = heading.size();
        for (const auto &cells : table.cells)
            column = std::max(column, cells[widths.size()].size());
        widths.push_back(column);
        out += std::string(column + 2 - heading.size(), ' ') + heading;
    }
    out += "\n";
    for (std::size_t r = 0; r < table.names.size(); r++) {
        out += "  " + table.names[r] + std::string(name_width - table.names[r].size(), ' ');
        for (std::size_t c = 0; c < widths.size(); c++)
            out += std::string(widths[c] + 2 - table.cells[r][c].size(), ' ') + table.cells[r][c];
        out += "\n";
    }
    return out;
}

std::string stamp(double seconds) {
    char plain[32], aligned[40];
    snprintf(plain, sizeof plain, "+%.2fs", seconds);
    snprintf(aligned, sizeof aligned, "%8s", plain);
    return aligned;
}

char mark(State state) {
    static const char marks[procview::kStates] = {'#', '+', '.', 'z', 'w', 'p', 'i', 'x', '?', '~'};
    return marks[static_cast<int>(state)];
}

std::string text_of(const Caption &caption, const std::string &drawn) {
    std::string text;
    for (const Caption::Piece &piece : caption.pieces) {
        text += piece.text;
        // Only a mark the timeline shows: a state too brief for any column has none to point at.
        std::string marks;
        for (State state : piece.marks)
            if (drawn.empty() || drawn.find(mark(state)) != std::string::npos)
                marks += std::string(marks.empty() ? " (" : " and ") + mark(state);
        text += marks.empty() ? "" : marks + ")";
    }
    return text;
}

namespace {

// The time axis: a column per step, fitting the whole run into at most `most` columns, and a
// tick every few columns, far enough apart for the widest label.
struct Scale {
    double step;
    std::size_t columns, tick = 4;

    Scale(double end, std::size_t most)
        : step(step_for(end, most)),
          columns(
              std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(end / step - 1e-9)))) {
        auto widest_label = [&] {
            std::size_t widest = 0;
            for (std::size_t c = 0; c <= columns; c += tick)
                widest = std::max(widest, duration(static_cast<double>(c) * step).size());
            return widest;
        };
        while (widest_label() + 1 > tick)
            tick *= 2;
    }

    // The axis under the rows, indented past their names.
    std::string axis(std::size_t indent) const {
        std::string ticks, labels;
        for (std::size_t c = 0; c <= columns; c++)
            ticks += c % tick == 0 ? '|' : ' ';
        for (std::size_t c = 0; c <= columns; c += tick) {
            std::string label = duration(static_cast<double>(c) * step);
            labels += label + std::string(tick - std::min(tick, label.size()), ' ');
        }
        return std::string(indent, ' ') + ticks + "\n" + std::string(indent, ' ') + labels + "\n";
    }
};

// The marks of an activity's rows, a column per step ("" for a row not drawn); without the
// kernel's view, the lines it printed (*).
std::vector<std::string> marks_of(const Activity &activity, const std::vector<std::size_t> &shown,
                                  const Scale &scale) {
    std::vector<std::string> rows(activity.rows.size());
    for (std::size_t r : shown)
        rows[r].assign(scale.columns, ' ');
    for (std::size_t c = 0; c < scale.columns; c++) {
        double from = static_cast<double>(c) * scale.step;
        std::vector<char> marks = column_of(activity, from, from + scale.step);
        for (std::size_t r : shown)
            rows[r][c] = marks[r];
    }
    for (const Printed &printed : activity.lines) {
        auto c = static_cast<std::size_t>(printed.line.at / scale.step);
        auto r = static_cast<std::size_t>(printed.row);
        if (!activity.kernel_view && printed.row >= 0 && c < scale.columns && !rows[r].empty())
            rows[r][c] = '*';
    }
    return rows;
}

// The marks drawn, each with what it stands for.
std::string legend_of(const std::string &marks_shown) {
    std::string legend;
    for (int state = 0; state < procview::kStates; state++) {
        auto named = static_cast<State>(state);
        if (marks_shown.find(mark(named)) != std::string::npos)
            legend +=
                (legend.empty() ? "" : "   ") + std::string(1, mark(named)) + " " + name(named);
    }
    if (marks_shown.find('*') != std::string::npos)
        legend += (legend.empty() ? "" : "   ") + std::string("* a line printed");
    return legend;
}

} // namespace

std::string draw_timeline(const std::vector<const Activity *> &activities, std::size_t width,
                          const Drawn *drawn) {
    double end = 0;
    std::size_t name_width = 0;
    // The rows of each activity drawn: all of them, or those `drawn` says (of the only one).
    std::vector<std::vector<std::size_t>> shown;
    for (const Activity *activity : activities) {
        end = std::max(end, activity->end);
        std::vector<std::size_t> &rows = shown.emplace_back();
        for (std::size_t r = 0; r < activity->rows.size(); r++)
            rows.push_back(r);
        if (drawn != nullptr)
            rows = drawn->rows;
        for (std::size_t r : rows)
            name_width = std::max(name_width, activity->rows[r].name.size());
        for (const Counter &counter : activity->counters)
            name_width = std::max(name_width, counter.label.size());
    }
    // As many columns as the terminal has room for beside the names, up to kTimelineColumns.
    std::size_t most = kTimelineColumns;
    if (width > 0)
        most = std::clamp<std::size_t>(width - std::min(width, name_width + 6), 10, most);
    const Scale scale(end, most);

    // Each activity's rows, drawn first: the legend lists the marks they show.
    std::vector<std::vector<std::string>> marks, counts;
    std::string marks_shown;
    bool past_nine = false;
    for (std::size_t a = 0; a < activities.size(); a++) {
        marks.push_back(marks_of(*activities[a], shown[a], scale));
        for (const std::string &row : marks.back())
            marks_shown += row;
        // A count is a digit: past 9, a mark no state has.
        std::vector<std::string> &drawn_counts = counts.emplace_back();
        for (const Counter &counter : activities[a]->counters) {
            std::string &row = drawn_counts.emplace_back();
            for (int held : held_longest(counter, scale.step, static_cast<int>(scale.columns)))
                row += held > 9 ? kMoreThanNine : static_cast<char>('0' + held);
            past_nine = past_nine || row.find(kMoreThanNine) != std::string::npos;
        }
    }
    std::string out =
        std::string("\n") +
        wrap("  timeline, one column per " + duration(scale.step) + ":  " + legend_of(marks_shown) +
                 (past_nine ? std::string("   ") + kMoreThanNine + " a count past 9" : ""),
             width, 4) +
        "\n";
    auto line = [&](const std::string &name, const std::string &columns_drawn) {
        out += "  " + name + std::string(name_width - name.size(), ' ') + "  |" + columns_drawn +
               "|\n";
    };
    for (std::size_t a = 0; a < activities.size(); a++) {
        const Activity *activity = activities[a];
        if (activities.size() > 1)
            out += "  " + activity->program + "\n";
        for (std::size_t r : shown[a])
            line(activity->rows[r].name, marks[a][r]);
        if (drawn != nullptr && drawn->rest > 0)
            out += wrap("  and " + rest_of(*drawn), width, 4) + "\n";
        for (std::size_t c = 0; c < activity->counters.size(); c++)
            line(activity->counters[c].label, counts[a][c]);
    }
    out += scale.axis(name_width + 4);
    for (const Activity *activity : activities) {
        std::string whose = activities.size() > 1 ? activity->program + ": " : "";
        if (!activity->to_see.empty()) {
            out +=
                wrap("  what to see: " + whose + text_of(activity->to_see, marks_shown), width, 4) +
                "\n";
        }
        if (drawn != nullptr)
            out += draw_table(*activity, *drawn) + "\n";
        if (!activity->figures.empty())
            out += wrap("  " + whose + activity->figures, width, 4) + "\n";
    }
    return out;
}

} // namespace tour

#include "picture.h"

#include "page.h"
#include "prose.h"
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tour {
namespace {

// The picture's geometry, in its own units (a unit is a pixel at its natural size).
constexpr double kWidth = 1000, kRight = 12;
constexpr double kLane = 15, kPitch = 19, kCounter = 30, kHeading = 22, kAxis = 30;
// A lane is cut into at most this many slivers: a band is never narrower than one.
constexpr int kSlivers = 500;
// Of the lines printed in one sliver of a lane, the mark's hover text names this many.
constexpr std::size_t kLinesNamed = 3;

// The states' colours, from a palette whose colours readers with any common colour blindness
// tell apart (Okabe and Ito's); each also has a pattern of its own, and its mark in the legend.
const char *const kColours[procview::kStates] = {
    "#0072B2", // running
    "#E69F00", // ready
    "#D55E00", // blocked
    "#56B4E9", // sleeping
    "#CC79A7", // waiting for a child
    "#F0E442", // paused
    "#009E73", // in I/O
    "#999999", // ended
    "#BBBBBB", // waiting
    "#FFFFFF", // not seen
};

// What is drawn over each state's colour: nothing, stripes one way or the other, dots, lines.
std::string pattern_over(State state) {
    switch (state) {
    case State::ready:
        return R"(<rect width="2.5" height="6" fill="#fff" fill-opacity=".45"/>)";
    case State::blocked:
        return R"(<circle cx="3" cy="3" r="1.2" fill="#fff" fill-opacity=".75"/>)";
    case State::sleeping:
        return R"(<rect width="6" height="1.5" fill="#fff" fill-opacity=".6"/>)";
    case State::waiting_for_child:
        return R"(<rect width="1.5" height="6" fill="#fff" fill-opacity=".6"/>)";
    case State::paused:
        return R"(<path d="M0 0L6 6M6 0L0 6" stroke="#000" stroke-opacity=".35"/>)";
    case State::in_io:
        return R"(<rect width="2.5" height="6" fill="#000" fill-opacity=".25"/>)";
    case State::waiting:
        return R"(<circle cx="3" cy="3" r="1" fill="#000" fill-opacity=".4"/>)";
    case State::not_seen:
        return R"(<rect width="1" height="6" fill="#777"/>)";
    default:
        return "";
    }
}

bool slanted(State state) {
    return state == State::ready || state == State::in_io || state == State::not_seen;
}

std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.4f", value);
    std::string shown = text;
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.')
        shown.pop_back();
    return shown;
}

std::string precise(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A moment as the time column shows it, without its padding: "+1.25s".
std::string bare_stamp(double seconds) {
    std::string stamped = stamp(seconds);
    return stamped.substr(stamped.find('+'));
}

// A moment on the axis: "0", "250 ms", "1.5 s".
std::string axis_label(double seconds) {
    char text[32];
    if (seconds == 0)
        return "0";
    if (seconds < 1)
        snprintf(text, sizeof text, "%g ms", std::round(seconds * 1e6) / 1e3);
    else
        snprintf(text, sizeof text, "%g s", std::round(seconds * 1e3) / 1e3);
    return text;
}

// The step between ticks: 1, 2 or 5 times a power of ten, some eight ticks over the run.
double tick_step(double span) {
    double step = std::pow(10.0, std::floor(std::log10(span / 8)));
    for (double times : {1.0, 2.0, 5.0, 10.0})
        if (span / (step * times) <= 10)
            return step * times;
    return step * 10;
}

// A lane's bands: its periods where they are wide enough to see; shorter ones gathered into
// slivers, each state in a sliver as long as its time there, in the order the states came.
std::vector<Phase> bands(const std::vector<Phase> &phases, double sliver) {
    std::vector<Phase> out;
    auto add = [&](double from, double to, State state) {
        if (to <= from)
            return;
        if (!out.empty() && out.back().state == state && std::abs(out.back().to - from) < 1e-12)
            out.back().to = to;
        else
            out.push_back({from, to, state});
    };
    for (std::size_t i = 0; i < phases.size();) {
        if (phases[i].to - phases[i].from >= sliver) {
            add(phases[i].from, phases[i].to, phases[i].state);
            i++;
            continue;
        }
        double at = phases[i].from, end = at + sliver;
        std::vector<std::pair<State, double>> gathered;
        for (; i < phases.size() && phases[i].to - phases[i].from < sliver && phases[i].from < end;
             i++) {
            auto same = std::find_if(gathered.begin(), gathered.end(),
                                     [&](const auto &g) { return g.first == phases[i].state; });
            if (same == gathered.end())
                gathered.emplace_back(phases[i].state, phases[i].to - phases[i].from);
            else
                same->second += phases[i].to - phases[i].from;
        }
        for (const auto &[state, seconds] : gathered) {
            add(at, at + seconds, state);
            at += seconds;
        }
    }
    return out;
}

// The count a counter held for most of [from, to).
int held_longest(const Counter &counter, double from, double to) {
    std::map<int, double> held;
    for (std::size_t i = 0; i < counter.counts.size(); i++) {
        double starts = counter.counts[i].first;
        double ends = i + 1 < counter.counts.size() ? counter.counts[i + 1].first : to;
        held[counter.counts[i].second] +=
            std::max(0.0, std::min(ends, to) - std::max(starts, from));
    }
    int longest = 0;
    for (const auto &[count, seconds] : held)
        longest = seconds > held[longest] ? count : longest;
    return longest;
}

// The rows of an activity drawn: all of them, or those `drawn` names.
std::vector<std::size_t> rows_of(const Activity &activity, const Drawn *drawn) {
    if (drawn != nullptr)
        return drawn->rows;
    std::vector<std::size_t> rows(activity.rows.size());
    for (std::size_t r = 0; r < rows.size(); r++)
        rows[r] = r;
    return rows;
}

} // namespace

const char *colour_of(State state) {
    return kColours[static_cast<int>(state)];
}

std::string class_of(State state) {
    return "s" + std::to_string(static_cast<int>(state));
}

std::string picture_patterns() {
    std::string out = R"(<svg class="patterns" width="0" height="0" aria-hidden="true"><defs>)";
    for (int s = 0; s < procview::kStates; s++) {
        auto state = static_cast<State>(s);
        out += "<pattern id=\"st" + std::to_string(s) +
               R"(" width="6" height="6" patternUnits="userSpaceOnUse")" +
               (slanted(state) ? R"x( patternTransform="rotate(45)")x" : "") +
               "><rect width=\"6\" " + "height=\"6\" fill=\"" + colour_of(state) + "\"/>" +
               pattern_over(state) + "</pattern>";
    }
    return out + "</defs></svg>\n";
}

std::string picture_legend(const std::vector<const Activity *> &activities, const Drawn *drawn) {
    std::vector<bool> shown(procview::kStates);
    bool printed = false;
    for (const Activity *activity : activities) {
        for (std::size_t r : rows_of(*activity, drawn))
            for (const Phase &phase : activity->rows[r].phases)
                shown[static_cast<std::size_t>(phase.state)] = true;
        printed = printed || !activity->lines.empty();
    }
    std::string out = "<ul class=\"legend\">";
    for (int s = 0; s < procview::kStates; s++) {
        if (!shown[static_cast<std::size_t>(s)])
            continue;
        auto state = static_cast<State>(s);
        out += R"(<li><svg width="24" height="12" aria-hidden="true"><rect width="24" height="12" )"
               R"(class=")" +
               class_of(state) + R"("/></svg> <code>)" + html_text(std::string(1, mark(state))) +
               "</code> " + name(state) + "</li>";
    }
    if (printed)
        out += R"(<li><svg width="12" height="12" aria-hidden="true"><path class="mark" )"
               R"(d="M1 1h10l-5 9z"/></svg> a line printed</li>)";
    return out + "</ul>\n";
}

std::string picture(const std::vector<const Activity *> &activities, const Drawn *drawn) {
    double end = 0;
    std::size_t longest_name = 0;
    for (const Activity *activity : activities) {
        end = std::max(end, activity->end);
        for (std::size_t r : rows_of(*activity, drawn))
            longest_name = std::max(longest_name, activity->rows[r].name.size());
        for (const Counter &counter : activity->counters)
            longest_name = std::max(longest_name, counter.label.size());
    }
    end = end > 0 ? end : 0.001;
    const double left = std::clamp(static_cast<double>(longest_name) * 6.6 + 14, 60.0, 330.0);
    const double plot = kWidth - left - kRight, per_unit = end / plot, sliver = end / kSlivers;
    auto x = [&](double seconds) { return number(left + seconds / per_unit); };
    auto width = [&](double seconds) { return number(seconds / per_unit); };

    std::string body;
    double y = 4;
    for (const Activity *activity : activities) {
        if (activities.size() > 1) {
            body += "<text class=\"program\" x=\"4\" y=\"" + number(y + 14) + "\">" +
                    html_text(activity->program) + "</text>\n";
            y += kHeading;
        }
        for (std::size_t r : rows_of(*activity, drawn)) {
            const Row &row = activity->rows[r];
            body += "<g class=\"lane\" data-pid=\"" + std::to_string(row.pid) + "\" data-tid=\"" +
                    std::to_string(row.tid) + "\"><text class=\"name\" x=\"" + number(left - 6) +
                    "\" y=\"" + number(y + 11.5) + "\">" + html_text(row.name) + "</text>" +
                    "<rect class=\"ground\" x=\"" + number(left) + "\" y=\"" + number(y) +
                    "\" width=\"" + number(plot) + "\" height=\"" + number(kLane) + "\"/>\n";
            for (const Phase &band : bands(row.phases, sliver))
                body += "<rect class=\"" + class_of(band.state) + "\" x=\"" + x(band.from) +
                        "\" y=\"" + number(y) + "\" width=\"" + width(band.to - band.from) +
                        "\" height=\"" + number(kLane) + "\"/>";
            // The lines it printed, a mark for those of one sliver, their text on hover.
            std::vector<const Printed *> printed;
            for (const Printed &line : activity->lines)
                if (line.row == static_cast<int>(r))
                    printed.push_back(&line);
            for (std::size_t i = 0; i < printed.size();) {
                std::size_t j = i;
                auto slot = [&](std::size_t k) { return std::floor(printed[k]->line.at / sliver); };
                std::string said;
                for (; j < printed.size() && slot(j) == slot(i); j++)
                    if (j - i < kLinesNamed)
                        said += (j == i ? "" : "\n") + bare_stamp(printed[j]->line.at) + "  " +
                                html_text(printed[j]->line.text);
                if (j - i > kLinesNamed)
                    said += "\nand " + std::to_string(j - i - kLinesNamed) + " more";
                body += "<path class=\"mark\" d=\"M" + x(printed[i]->line.at) + " " +
                        number(y - 1) + "l-3-4h6z\"><title>" + said + "</title></path>";
                i = j;
            }
            body += "</g>\n";
            y += kPitch;
        }
        if (drawn != nullptr && drawn->rest > 0) {
            body += "<text class=\"rest\" x=\"" + number(left) + "\" y=\"" + number(y + 11.5) +
                    "\">and " + html_text(rest_of(*drawn)) + "</text>\n";
            y += kPitch;
        }
        for (const Counter &counter : activity->counters) {
            int most = 1;
            for (const auto &[at, count] : counter.counts)
                most = std::max(most, count);
            auto level = [&](int count) {
                return number(y + kCounter - 4 - (kCounter - 8) * count / most);
            };
            std::string path = "M" + x(0) + " " + level(0);
            for (int s = 0; s < kSlivers; s++) {
                double from = s * sliver;
                path += "V" + level(held_longest(counter, from, from + sliver)) + "H" +
                        x(from + sliver);
            }
            body += "<g class=\"counter\"><text class=\"name\" x=\"" + number(left - 6) +
                    "\" y=\"" + number(y + 18) + "\">" + html_text(counter.label) +
                    "</text><rect class=\"ground\" x=\"" + number(left) + "\" y=\"" + number(y) +
                    "\" width=\"" + number(plot) + "\" height=\"" + number(kCounter - 2) +
                    "\"/><text class=\"most\" x=\"" + number(left + 3) + "\" y=\"" + number(y + 9) +
                    "\">" + std::to_string(most) + "</text><path d=\"" + path + "\"><title>" +
                    html_text(counter.label) + "</title></path></g>\n";
            y += kCounter;
        }
    }
    double step = tick_step(end);
    body += "<g class=\"axis\"><path d=\"M" + x(0) + " " + number(y + 2) + "H" + x(end) + "\"/>";
    for (double at = 0; at <= end * (1 + 1e-9); at += step) {
        double rounded = std::round(at / step) * step;
        body += "<path d=\"M" + x(rounded) + " " + number(y + 2) + "v5\"/><text x=\"" + x(rounded) +
                "\" y=\"" + number(y + 19) + "\">" + axis_label(rounded) + "</text>";
    }
    body += "</g>\n";
    y += kAxis;
    return "<svg class=\"timeline\" viewBox=\"0 0 " + number(kWidth) + " " + number(y) +
           "\" data-seconds-per-unit=\"" + precise(per_unit) + "\" data-origin=\"" + number(left) +
           "\" role=\"img\" aria-label=\"timeline\">\n" + body + "</svg>\n";
}

} // namespace tour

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
// A lane is cut into at most this many slivers: a band is never narrower than one. Of many lanes,
// each is cut into fewer, so that a page of a thousand threads stays small; never fewer than
// kFewestSlivers.
constexpr int kSlivers = 500, kFewestSlivers = 100, kSliversInAll = 60000;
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

std::string class_of(State state) {
    return std::string("s") + std::to_string(static_cast<int>(state));
}

std::string swatch(State state) {
    return R"(<span class="swatch"><svg width="20" height="11" aria-hidden="true"><rect )"
           R"(width="20" height="11" class=")" +
           class_of(state) + R"("/></svg> <code>)" + html_text(std::string(1, mark(state))) +
           "</code></span>";
}

std::string picture_patterns() {
    std::string out = R"(<svg class="patterns" width="0" height="0" aria-hidden="true"><defs>)";
    for (int s = 0; s < procview::kStates; s++) {
        auto state = static_cast<State>(s);
        out += "<pattern id=\"st" + std::to_string(s) +
               R"(" width="6" height="6" patternUnits="userSpaceOnUse")" +
               (slanted(state) ? R"x( patternTransform="rotate(45)")x" : "") +
               "><rect width=\"6\" " + "height=\"6\" fill=\"" + kColours[s] + "\"/>" +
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
        out += "<li>" + swatch(state) + " " + name(state) + "</li>";
    }
    if (printed)
        out += R"(<li><svg width="12" height="12" aria-hidden="true"><path class="mark" )"
               R"(d="M1 1h10l-5 9z"/></svg> a line printed</li>)";
    return out + "</ul>\n";
}

namespace {

// One picture being drawn: its scale, and how far down it has come.
class Picture {
  public:
    Picture(double end, std::size_t longest_name, std::size_t lanes)
        : end_(end > 0 ? end : 0.001),
          left_(std::clamp(static_cast<double>(longest_name) * 6.6 + 14, 60.0, 330.0)),
          plot_(kWidth - left_ - kRight), per_unit_(end_ / plot_),
          slivers_(std::clamp(kSliversInAll / static_cast<int>(std::max<std::size_t>(lanes, 1)),
                              kFewestSlivers, kSlivers)),
          sliver_(end_ / slivers_) {}

    void heading(const std::string &program) {
        body_ += "<text class=\"program\" x=\"4\" y=\"" + number(y_ + 14) + "\">" +
                 html_text(program) + "</text>\n";
        y_ += kHeading;
    }

    // A row's lane: its name, its bands, and a mark for the lines it printed in each sliver, their
    // text on hover.
    void lane(const Row &row, const std::vector<const Printed *> &printed) {
        body_ += "<g class=\"lane\" data-pid=\"" + std::to_string(row.pid) + "\" data-tid=\"" +
                 std::to_string(row.tid) + "\">" + name(row.name, y_ + 11.5) + ground(kLane) + "\n";
        for (const Phase &band : bands(row.phases, sliver_)) {
            body_ += "<rect class=\"" + class_of(band.state) + "\" x=\"" + x(band.from) +
                     "\" y=\"" + number(y_) + "\" width=\"" +
                     number((band.to - band.from) / per_unit_) + "\" height=\"" + number(kLane) +
                     "\"/>";
        }
        auto slot = [&](std::size_t k) { return std::floor(printed[k]->line.at / sliver_); };
        for (std::size_t i = 0, j = 0; i < printed.size(); i = j) {
            std::string said;
            for (j = i; j < printed.size() && slot(j) == slot(i); j++) {
                if (j - i < kLinesNamed) {
                    said += j == i ? "" : "\n";
                    said +=
                        bare_stamp(printed[j]->line.at) + "  " + html_text(printed[j]->line.text);
                }
            }
            if (j - i > kLinesNamed)
                said += "\nand " + std::to_string(j - i - kLinesNamed) + " more";
            body_ += "<path class=\"mark\" d=\"M" + x(printed[i]->line.at) + " " + number(y_ - 1) +
                     "l-3-4h6z\"><title>" + said + "</title></path>";
        }
        body_ += "</g>\n";
        y_ += kPitch;
    }

    void rest(const Drawn &drawn) {
        body_ += "<text class=\"rest\" x=\"" + number(left_) + "\" y=\"" + number(y_ + 11.5) +
                 "\">and " + html_text(rest_of(drawn)) + "</text>\n";
        y_ += kPitch;
    }

    // A counter as a step chart, the count it held for most of each sliver.
    void counter(const Counter &counter) {
        int most = 1;
        for (const auto &[at, count] : counter.counts)
            most = std::max(most, count);
        auto level = [&](int count) {
            return number(y_ + kCounter - 4 - (kCounter - 8) * count / most);
        };
        std::string path = std::string("M") + x(0) + " " + level(0);
        std::vector<int> held = held_longest(counter, sliver_, slivers_);
        for (int s = 0; s < slivers_; s++) {
            path.append("V").append(level(held[static_cast<std::size_t>(s)]));
            path.append("H").append(x((s + 1) * sliver_));
        }
        body_ += "<g class=\"counter\">" + name(counter.label, y_ + 18) + ground(kCounter - 2) +
                 "<text class=\"most\" x=\"" + number(left_ + 3) + "\" y=\"" + number(y_ + 9) +
                 "\">" + std::to_string(most) + "</text><path d=\"" + path + "\"><title>" +
                 html_text(counter.label) + "</title></path></g>\n";
        y_ += kCounter;
    }

    // The axis, and the whole picture.
    std::string finish() {
        double step = tick_step(end_);
        body_ +=
            "<g class=\"axis\"><path d=\"M" + x(0) + " " + number(y_ + 2) + "H" + x(end_) + "\"/>";
        for (long tick = 0; static_cast<double>(tick) * step <= end_ * (1 + 1e-9); tick++) {
            double at = static_cast<double>(tick) * step;
            body_ += "<path d=\"M" + x(at) + " " + number(y_ + 2) + "v5\"/><text x=\"" + x(at) +
                     "\" y=\"" + number(y_ + 19) + "\">" + axis_label(at) + "</text>";
        }
        body_ += "</g>\n";
        return "<svg class=\"timeline\" viewBox=\"0 0 " + number(kWidth) + " " +
               number(y_ + kAxis) + "\" data-seconds-per-unit=\"" + precise(per_unit_) +
               "\" data-origin=\"" + number(left_) + "\" role=\"img\" aria-label=\"timeline\">\n" +
               body_ + "</svg>\n";
    }

  private:
    std::string x(double seconds) const { return number(left_ + seconds / per_unit_); }
    std::string name(const std::string &text, double baseline) const {
        return "<text class=\"name\" x=\"" + number(left_ - 6) + "\" y=\"" + number(baseline) +
               "\">" + html_text(text) + "</text>";
    }
    std::string ground(double height) const {
        return "<rect class=\"ground\" x=\"" + number(left_) + "\" y=\"" + number(y_) +
               "\" width=\"" + number(plot_) + "\" height=\"" + number(height) + "\"/>";
    }

    double end_, left_, plot_, per_unit_;
    int slivers_;
    double sliver_;
    double y_ = 4;
    std::string body_;
};

} // namespace

std::string picture(const std::vector<const Activity *> &activities, const Drawn *drawn) {
    double end = 0;
    std::size_t longest_name = 0, lanes = 0;
    for (const Activity *activity : activities) {
        end = std::max(end, activity->end);
        for (std::size_t r : rows_of(*activity, drawn)) {
            longest_name = std::max(longest_name, activity->rows[r].name.size());
            lanes++;
        }
        for (const Counter &counter : activity->counters)
            longest_name = std::max(longest_name, counter.label.size());
    }
    Picture picture(end, longest_name, lanes);
    for (const Activity *activity : activities) {
        if (activities.size() > 1)
            picture.heading(activity->program);
        std::vector<std::vector<const Printed *>> printed(activity->rows.size());
        for (const Printed &line : activity->lines)
            printed.at(static_cast<std::size_t>(line.row)).push_back(&line);
        for (std::size_t r : rows_of(*activity, drawn))
            picture.lane(activity->rows[r], printed[r]);
        if (drawn != nullptr && drawn->rest > 0)
            picture.rest(*drawn);
        for (const Counter &counter : activity->counters)
            picture.counter(counter);
    }
    return picture.finish();
}

} // namespace tour

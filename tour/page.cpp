/*
 * Writes a tour's record as one self-contained HTML page. write_page emits the head with the
 * inline style sheet, then one section per showing, then any error and either the score or a
 * notice that the tour was interrupted. section decides which parts each program gets: questions
 * with their answer charts, the first run's lines, a timeline of one run or of several programs on
 * one scale, and tallies over many runs. It hands the pictures to picture.cpp, whose st0–st9
 * pattern ids, written once at the top of the body, are what the .s0–.s9 fills in kStyle use.
 * Every piece of recorded text passes through html_text before it reaches the page.
 */
#include "page.h"

#include "picture.h"
#include "prose.h"
#include "timeline.h"

#include <algorithm>

namespace tour {
namespace {

// Everything the page needs to look as it should, on a screen and on paper: nothing comes from
// elsewhere. It fits a 1280x720 projector without scrolling sideways, and prints each program
// from a new page, on a light background, nothing cut at the page's edge.
const char *const kStyle =
    R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; background: #fff; color: #1a1a1a;
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
main { max-width: 1180px; margin: 0 auto; padding: 0 24px 48px; }
header.banner { background: #17324d; color: #fff; padding: 28px 24px 22px; margin: 0 -24px 8px; }
header.banner h1 { margin: 0 0 6px; font-size: 30px; }
header.banner p { margin: 0; color: #d7e3ef; }
section.program { border-top: 3px solid #17324d; margin-top: 28px; padding-top: 4px; }
h2 { font-size: 24px; margin: 8px 0 4px; }
h3 { font-size: 17px; margin: 18px 0 6px; }
code, .lines, .times, svg text { font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; }
p.setting, p.command { color: #333; margin: 4px 0 10px; }
ol.questions { padding-left: 22px; }
ol.questions li { margin: 10px 0; }
p.question { font-weight: 600; margin: 0; }
p.answer { margin: 2px 0; }
p.verdict { margin: 2px 0; padding: 4px 8px; border-left: 5px solid #999; background: #f4f4f4; }
p.verdict.right { border-color: #009E73; }
p.verdict.partly, p.verdict.unanswered { border-color: #E69F00; }
p.verdict.wrong { border-color: #D55E00; }
.lines { border-collapse: collapse; width: 100%; table-layout: fixed; font-size: 14px; }
.lines td { padding: 1px 6px; vertical-align: top; }
.lines td.at { width: 5.5em; color: #006b3c; text-align: right; white-space: nowrap; }
.lines td.text { white-space: pre-wrap; overflow-wrap: anywhere; }
.lines tr.note td.text { color: #8a5a00; }
.lines tr.ending td.text, .lines tr.cut td.text { color: #555; font-style: italic; }
.lines tr.failed td.text { color: #b23a00; }
pre.err { white-space: pre-wrap; overflow-wrap: anywhere; background: #fff4ef; padding: 6px; }
p.watch { background: #eef4fa; padding: 8px 10px; }
p.unreadable, p.failed { color: #8a5a00; }
figure { margin: 12px 0; break-inside: avoid; }
svg.timeline { width: 100%; height: auto; display: block; }
svg.patterns { position: absolute; }
svg text { font-size: 11px; fill: #1a1a1a; }
svg text.name { text-anchor: end; }
svg text.program { font-weight: 700; font-size: 12px; }
svg text.rest, svg text.most { fill: #555; }
svg .axis path { stroke: #555; fill: none; }
svg .axis text { text-anchor: middle; fill: #555; }
svg rect.ground { fill: #f3f3f3; }
svg .counter path { fill: none; stroke: #17324d; stroke-width: 1.5; }
svg path.mark { fill: #1a1a1a; }
)"
    R"(.s0 { fill: url(#st0); } .s1 { fill: url(#st1); } .s2 { fill: url(#st2); }
.s3 { fill: url(#st3); } .s4 { fill: url(#st4); } .s5 { fill: url(#st5); }
.s6 { fill: url(#st6); } .s7 { fill: url(#st7); } .s8 { fill: url(#st8); }
.s9 { fill: url(#st9); stroke: #bbb; stroke-width: .5; }
ul.legend { list-style: none; padding: 0; margin: 4px 0; display: flex; flex-wrap: wrap;
  gap: 4px 18px; font-size: 14px; }
p.to-see, p.figures, p.compare { margin: 4px 0; }
span.swatch svg { vertical-align: -1px; }
table.times { border-collapse: collapse; font-size: 14px; margin: 8px 0; }
table.times th, table.times td { padding: 2px 10px; text-align: right; }
table.times th:first-child, table.times td:first-child { text-align: left; }
table.times tr + tr td { border-top: 1px solid #e4e4e4; }
table.chart { border-collapse: collapse; font-size: 14px; margin: 4px 0 10px; }
table.chart td { padding: 1px 8px 1px 0; }
table.chart td.bar { width: 320px; }
table.chart rect { fill: #0072B2; }
p.score { font-size: 20px; font-weight: 700; margin-top: 28px; }
@media print {
  body { font-size: 11pt; }
  main { max-width: none; padding: 0; }
  header.banner { margin: 0 0 8px; background: #fff; color: #000; border-bottom: 3px solid #17324d; }
  header.banner p { color: #333; }
  section.program { border-top: none; }
  section.program + section.program { break-before: page; }
  tr, li, p { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
}
)";

// How a judgement went, as the page marks it.
const char *kind_of(Verdict::Outcome outcome) {
    // The returned word becomes a second class on p.verdict, so "partly" and "unanswered" share
    // the amber border. not_judged, and any value not listed, falls through to "unjudged", which
    // keeps the grey default.
    switch (outcome) {
    case Verdict::Outcome::right:
        return "right";
    case Verdict::Outcome::partly_right:
        return "partly";
    case Verdict::Outcome::wrong:
        return "wrong";
    case Verdict::Outcome::not_answered:
        return "unanswered";
    case Verdict::Outcome::not_judged:
        break;
    }
    return "unjudged";
}

// Each piece's text is followed by swatches of the states it names: the first as " X", each later
// one as " and Y", so three marks read " X and Y and Z".
std::string caption(const Caption &to_see) {
    std::string text;
    for (const Caption::Piece &piece : to_see.pieces) {
        text += html_text(piece.text);
        for (std::size_t i = 0; i < piece.marks.size(); i++)
            text += (i == 0 ? " " : " and ") + swatch(piece.marks[i]);
    }
    return text;
}

// How many runs gave each answer, as bars.
std::string chart(const Counts &counts) {
    if (counts.answers.empty())
        return "";
    // most starts at 1, so the division below can never be by zero, even when every count is zero.
    std::size_t most = 1;
    for (const auto &[answer, runs] : counts.answers)
        most = std::max(most, runs);
    std::string out = "<table class=\"chart\">";
    for (const auto &[answer, runs] : counts.answers) {
        // Integer division sets the bar's width. With a largest count of 8, an answer given in 3
        // runs gets 1 + 900/8 = 113 units and the largest gets 301; the 1 keeps a zero-run bar
        // visible.
        std::string bar = "<svg width=\"" + std::to_string(1 + 300 * runs / most) +
                          "\" height=\"12\" aria-hidden=\"true\"><rect width=\"100%\" "
                          "height=\"12\"/></svg>";
        out += "<tr><td><code>" + html_text(answer) + "</code></td><td class=\"bar\">" + bar +
               "</td><td>" + counted(runs, "run") + "</td></tr>";
    }
    // Runs that never showed an answer get a row of their own, with an empty bar cell.
    if (counts.unshown > 0)
        out += "<tr><td>none</td><td class=\"bar\"></td><td>" + counted(counts.unshown, "run") +
               " did not show it</td></tr>";
    return out + "</table>\n";
}

// asked.question is dereferenced without a check, so each Asked must carry a question. The verdict
// paragraph appears only when the verdict has a line; the chart adds nothing when no answers were
// counted.
void questions(std::ostream &out, const Showing &showing) {
    out << "<ol class=\"questions\">\n";
    for (const Asked &asked : showing.asked) {
        out << "<li><p class=\"question\">" << html_text(asked.question->text) << "</p>";
        out << "<p class=\"answer\">";
        if (asked.answer) {
            out << "Answer given: <code>" << html_text(*asked.answer) << "</code>";
        } else if (!asked.not_of_its_kind.empty()) {
            out << "Given: <code>" << html_text(asked.not_of_its_kind) << "</code>, not "
                << html_text(accepted(*asked.question)) << ": no answer";
        } else {
            out << "No answer given";
        }
        out << "</p>";
        if (!asked.verdict.line.empty())
            out << "<p class=\"verdict " << kind_of(asked.verdict.outcome) << "\">"
                << html_text(asked.verdict.line) << "</p>";
        out << chart(asked.counts) << "</li>\n";
    }
    out << "</ol>\n";
}

// The first run's lines and the tour's notes among them, stamped as the terminal stamps them
// (never going back), then how it ended and what the tour said after.
void lines(std::ostream &out, const Run &run) {
    struct Entry {
        double at;
        const char *kind;
        std::string text;
    };
    std::vector<Entry> entries;
    const std::vector<procrun::Line> &printed = run.observed.run.lines;
    // When lines were dropped, the cut notice goes just before the middle kept line: with 10 kept
    // lines it precedes index 5 and takes that line's time. With nothing dropped, cut_at equals
    // the size and is never reached. With no lines kept at all, no notice appears.
    std::size_t cut_at = run.observed.run.lines_not_kept > 0 ? printed.size() / 2 : printed.size();
    std::string cut = "… " + counted(run.observed.run.lines_not_kept, "line") + " not kept here …";
    for (std::size_t i = 0; i < printed.size(); i++) {
        if (i == cut_at)
            entries.push_back({printed[i].at, "cut", cut});
        entries.push_back({printed[i].at, "line", printed[i].text});
    }
    for (const Note &note : run.notes)
        entries.push_back({note.at, "note", "[" + note.text + "]"});
    // The sort is stable, so entries at the same moment keep their order: the cut notice stays
    // before its line, and printed lines stay before notes, which were appended after them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.at < b.at; });
    // The ending and the after-notes are appended after sorting, so they always come last whatever
    // their times. A negative ending time means there is no ending row.
    if (run.ending.at >= 0)
        entries.push_back(
            {run.ending.at, run.observed.failed ? "failed" : "ending", run.ending.text});
    for (const Note &after : run.after)
        entries.push_back({after.at, "note", "[" + after.text + "]"});
    out << "<table class=\"lines\"><tbody>\n";
    // last only rises, so the stamps never go back: an after-note at 0.5 s that follows an ending
    // at 1.2 s is stamped 1.2 s.
    double last = 0;
    for (const Entry &entry : entries) {
        last = std::max(last, entry.at);
        std::string when = stamp(last);
        // stamp pads its text before the '+'; cutting from the '+' drops that padding, as
        // bare_stamp in picture.cpp does.
        out << "<tr class=\"" << entry.kind << "\"><td class=\"at\">" << when.substr(when.find('+'))
            << "</td><td class=\"text\">" << html_text(entry.text) << "</td></tr>\n";
    }
    out << "</tbody></table>\n";
    // Standard error is shown whole beneath the table, not interleaved with the stamped lines.
    if (!run.observed.run.err.empty())
        out << "<p>It wrote to its standard error:</p><pre class=\"err\">"
            << html_text(run.observed.run.err) << "</pre>\n";
}

// A timeline: the picture, its legend, what to see, the table of times, the figures.
void figure(std::ostream &out, const std::vector<const Activity *> &activities,
            const Drawn *drawn) {
    // The picture and its legend are drawn once for all activities together; the caption, the
    // times table and the figures then follow for each activity in turn.
    out << "<figure>\n" << picture(activities, drawn) << picture_legend(activities, drawn);
    for (const Activity *activity : activities) {
        // Prefix each activity's text with its program only when several activities share one
        // figure.
        std::string whose = activities.size() > 1 ? html_text(activity->program) + ": " : "";
        if (!activity->to_see.empty())
            out << "<p class=\"to-see\"><strong>What to see:</strong> " << whose
                << caption(activity->to_see) << "</p>\n";
        // The times table needs a Drawn selection, so figures drawn together, which pass null,
        // have no table.
        if (drawn != nullptr) {
            TimeTable table = time_table(*activity, *drawn);
            out << "<table class=\"times\"><tr><th></th>";
            for (State state : table.states)
                out << "<th>" << name(state) << "</th>";
            out << "</tr>\n";
            // time_table must give one row of cells for each name; the header row has one column
            // per state.
            for (std::size_t r = 0; r < table.names.size(); r++) {
                out << "<tr><td>" << html_text(table.names[r]) << "</td>";
                for (const std::string &cell : table.cells[r])
                    out << "<td>" << html_text(cell) << "</td>";
                out << "</tr>\n";
            }
            out << "</table>\n";
        }
        if (!activity->figures.empty())
            out << "<p class=\"figures\">" << whose << html_text(activity->figures) << "</p>\n";
    }
    out << "</figure>\n";
}

void section(std::ostream &out, const Record &record, const Showing &showing) {
    const Demonstration *demo = showing.target.demonstration;
    out << "<section class=\"program\">\n<h2>" << html_text(showing.target.name) << "</h2>\n";
    // A demonstration shows its setting; any other target shows its command line instead.
    if (demo != nullptr)
        out << "<p class=\"setting\">" << html_text(demo->setting) << "</p>\n";
    else
        out << "<p class=\"command\"><code>" << html_text(shell_words(showing.target.argv))
            << "</code></p>\n";
    if (!showing.asked.empty())
        questions(out, showing);
    if (showing.result == ShowResult::missing)
        out << "<p class=\"failed\">Not found (looked for " << html_text(showing.path)
            << ").</p>\n";
    // Only the first run's lines and timeline are shown; later runs appear only in the tallies.
    if (!showing.runs.empty()) {
        const Run &first = showing.runs.front();
        out << "<h3>What it printed</h3>\n";
        lines(out, first);
        if (!showing.unreadable.empty()) {
            out << "<p class=\"unreadable\">The kernel's view: could not read "
                << html_text(showing.unreadable)
                << "; the timelines show what could be read.</p>\n";
        }
        if (demo != nullptr)
            out << "<p class=\"watch\"><strong>What to watch:</strong> " << html_text(demo->watch)
                << "</p>\n";
        if (showing.drawn_alone) {
            out << "<h3>What the kernel saw</h3>\n";
            // first.drawn is a selection of rows; when it is absent, null makes the picture draw
            // every row.
            figure(out, {&first.observed.activity}, first.drawn ? &*first.drawn : nullptr);
        }
    }
    // Tallies over runs appear only outside a quiz, and only when there was more than one run.
    if (!record.quiz && showing.runs.size() > 1) {
        out << "<h3>Over " << showing.runs.size() << " runs</h3>\n";
        if (!showing.failed_runs.empty())
            out << "<p class=\"failed\">" << html_text(showing.failed_runs)
                << ": they show nothing, and are not counted below.</p>\n";
        for (const Tallied &tallied : showing.tallies)
            out << "<p>" << html_text(tallied.told) << "</p>\n" << chart(tallied.counts);
    }
    // Each member's first run is drawn on one shared time scale with no selection, so all of its
    // rows appear. front() requires every member to have at least one run.
    if (!showing.drawn_together.empty()) {
        std::vector<const Activity *> together;
        std::string names;
        for (const Showing *member : showing.drawn_together) {
            together.push_back(&member->runs.front().observed.activity);
            names += (names.empty() ? "" : " and ") + member->target.name;
        }
        out << "<h3>What the kernel saw of " << html_text(names) << ", on one scale</h3>\n";
        figure(out, together, nullptr);
        for (const Figures &figures : showing.comparisons)
            out << "<p class=\"compare\"><strong>" << html_text(figures.label) << "</strong> "
                << html_text(figures.text) << "</p>\n";
    }
    out << "</section>\n";
}

// Whether the character at `at` may stand in a page: not a C1 control, nor a noncharacter
// (U+FDD0 to U+FDEF, and the last two of each plane).
bool may_stand_in_a_page(const std::string &text, std::size_t at, std::size_t length) {
    // Two-byte forms C2 80 to C2 9F are U+0080 to U+009F. EF B7 90 to EF B7 AF are U+FDD0 to
    // U+FDEF, and EF BF BE or BF are U+FFFE or U+FFFF. In four-byte forms, a low nibble of 0xF in
    // the second byte with BF BE or BF at the end gives U+xFFFE or U+xFFFF of planes 1 to 16; F0
    // 9F BF BE, for example, is U+1FFFE.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2)
        return !(byte(0) == 0xC2 && byte(1) < 0xA0);
    if (length == 3)
        return !(byte(0) == 0xEF && ((byte(1) == 0xB7 && byte(2) >= 0x90 && byte(2) <= 0xAF) ||
                                     (byte(1) == 0xBF && byte(2) >= 0xBE)));
    if (length == 4)
        return !((byte(1) & 0x0F) == 0x0F && byte(2) == 0xBF && byte(3) >= 0xBE);
    return true;
}

} // namespace

std::string html_text(const std::string &text) {
    // visible runs first, so control characters are already shown as the terminal shows them
    // before any escaping.
    std::string shown = visible(text), out;
    out.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size();) {
        std::size_t length = utf8_length(shown, at);
        // utf8_length returns 0 for a byte that does not begin a valid sequence; such a byte
        // becomes one U+FFFD, and so does each barred character.
        if (length == 0 || !may_stand_in_a_page(shown, at, length)) {
            out += "\xEF\xBF\xBD";
            // Advancing by at least one byte keeps the loop moving on invalid input; each bad byte
            // yields its own replacement.
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        // Quotes and apostrophes are escaped as well, so the result can also stand inside quoted
        // attribute values, as picture.cpp uses it.
        switch (shown[at]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.append(shown, at, length);
        }
        at += length;
    }
    return out;
}

void write_page(const Record &record, std::ostream &out) {
    // Watch mode titles the page after the first showing. Without any showings, or outside watch
    // mode, the title is "Concurrency tour".
    const Showing *watched =
        record.watch && !record.shown.empty() ? &record.shown.front() : nullptr;
    std::string title =
        watched != nullptr ? "Watching " + watched->target.name : "Concurrency tour";
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << html_text(title) << "</title>\n<style>" << kStyle << "</style>\n"
        << "</head>\n<body>\n"
        << picture_patterns() << "<main>\n<header class=\"banner\"><h1>" << html_text(title)
        << "</h1><p>"
        << (watched != nullptr
                ? "What the command printed, and what the kernel saw each of its threads and "
                  "processes do."
                : "Each program as it ran: what it printed, and what the kernel saw each of its "
                  "threads do.")
        << "</p></header>\n";
    for (const Showing &showing : record.shown)
        section(out, record, showing);
    if (!record.error.empty())
        out << "<p class=\"failed\">" << html_text(record.error) << "</p>\n";
    // An interruption replaces the score, even in a quiz.
    if (record.interrupted) {
        out << "<p class=\"score\">Interrupted: the tour was ended.</p>\n";
    } else if (record.quiz) {
        const Score &score = record.score;
        // right is counted out of judged, while unanswered and not-judged questions are listed
        // beside it.
        out << "<p class=\"score\">Predictions: " << score.right << " of " << score.judged
            << " right, " << score.unanswered << " not answered, " << score.not_judged
            << " not judged</p>\n";
    }
    out << "</main>\n</body>\n</html>\n";
}

} // namespace tour

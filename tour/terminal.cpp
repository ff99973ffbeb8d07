/*
 * Draws a tour session on the terminal as the session reports it. Each callback prints one stage
 * of a showing, in this order: the prompt before Enter, the heading and questions, the program's
 * lines stamped as they arrive, then the verdicts, timelines, tallies and the final score. All
 * colour goes through paint, so no escape sequence appears when colour is off. The tour's prose
 * goes through say, which wraps it to width_. The stamp of the last line shown is reset by running
 * and raised by each line, so stamps within a run never go backwards.
 */
#include "terminal.h"

#include "prose.h"
#include "timeline.h"

#include <cstdio>

namespace tour {
namespace {

// Green for right, yellow for partly right or not answered, red for wrong; a prediction not judged
// is red when an answer was given and yellow when none was.
const char *colour_of(const Asked &asked) {
    switch (asked.verdict.outcome) {
    case Verdict::Outcome::right:
        return "32";
    case Verdict::Outcome::partly_right:
    case Verdict::Outcome::not_answered:
        return "33";
    case Verdict::Outcome::wrong:
        return "31";
    case Verdict::Outcome::not_judged:
        break;
    }
    return asked.answer ? "31" : "33";
}

} // namespace

std::string Terminal::paint(const char *code, const std::string &text) const {
    // `code` is an escape sequence parameter such as "1;36", placed between "\033[" and "m"; the
    // trailing "\033[0m" resets, so colour never leaks into the next output.
    return colour_ ? std::string("\033[") + code + "m" + text + "\033[0m" : text;
}

// A paragraph of the tour's own, indented by `indent` and wrapped under it.
void Terminal::say(const std::string &text, const char *code, std::size_t indent) const {
    // Wrapped before it is painted, so the escape bytes never count toward width_.
    puts(paint(code, wrap(std::string(indent, ' ') + text, width_, indent)).c_str());
}

// A line of the tour's own, or (stamp painted green) one the program printed.
void Terminal::line(double at, const std::string &text, bool printed) {
    // A note stamped at 1.20 s that comes after a line stamped 1.35 s is shown as +1.35s.
    last_stamp_ = std::max(last_stamp_, at);
    std::string when = stamp(last_stamp_);
    // Only the stamp is painted, so text already painted (a note's yellow) keeps its own colour.
    printf("  %s  %s\n", (printed ? paint("32", when) : when).c_str(), text.c_str());
}

void Terminal::note(double at, const std::string &text) {
    line(at, paint("33", "[" + text + "]"));
}

void Terminal::before_enter(const Showing &showing) {
    printf("\nPress Enter to run %s", showing.target.name.c_str());
    // The prompt ends without a newline, so it is flushed to appear before the read for Enter.
    fflush(stdout);
}

void Terminal::heading(const Showing &showing) {
    printf("\n%s\n", paint("1;36", "== " + showing.target.name + " ==").c_str());
    if (const Demonstration *demo = showing.target.demonstration) {
        // In a quiz the setting is shown here and what to watch only after the answers, in shown.
        say(record_.quiz ? demo->setting : demo->watch, "2");
    } else {
        say(visible(shell_words(showing.target.argv)), "2");
    }
    puts("");
}

void Terminal::asking(const Question &question) {
    say("? " + question.text, "1", 2);
}

void Terminal::asked(const Showing &) {
    puts("");
}

void Terminal::missing(const Showing &showing) {
    fprintf(stderr, "concurrency-tour: %s: not found (looked for %s)\n",
            showing.target.name.c_str(), showing.path.c_str());
}

void Terminal::running(const Showing &) {
    // Each run's stamps start again from zero.
    last_stamp_ = 0;
}

void Terminal::printed(const procrun::Line &printed) {
    line(printed.at, visible(printed.text), true);
}

void Terminal::noted(const Note &noted) {
    note(noted.at, noted.text);
}

void Terminal::first_ended(const Showing &showing) {
    const Run &first = showing.runs.front();
    // The program's own stderr comes out before its ending line.
    fputs(first.observed.run.err.c_str(), stderr); // what the program itself reported
    line(first.ending.at, paint(first.observed.run.timed_out || first.observed.failed ? "31" : "2",
                                first.ending.text));
    for (const Note &after : first.after)
        note(after.at, after.text);
    if (first.observed.failed)
        fprintf(stderr, "concurrency-tour: %s: %s\n", showing.target.name.c_str(),
                first.failure.c_str());
    if (!showing.unreadable.empty()) {
        say("[the kernel's view: could not read " + showing.unreadable +
                "; the timelines show what could be read]",
            "33", 2);
    }
}

void Terminal::progress(int run, int runs) {
    if (progress_) {
        // The carriage return brings each count back over the previous one on the same line.
        printf("\r  run %d of %d", run, runs);
        fflush(stdout);
    }
}

void Terminal::progress_done() {
    // 24 spaces blank the progress line, and the second carriage return leaves the cursor at its
    // start.
    if (progress_)
        printf("\r%*s\r", 24, "");
}

void Terminal::run_failed(const Showing &showing, int run) {
    // The failure reported is the last run's, the one that just failed.
    fprintf(stderr, "concurrency-tour: %s: run %d of %d: %s\n", showing.target.name.c_str(), run,
            record_.runs, showing.runs.back().failure.c_str());
}

void Terminal::shown(const Showing &showing) {
    if (const Demonstration *demo = showing.target.demonstration; demo != nullptr && record_.quiz) {
        if (!showing.asked.empty())
            puts("");
        for (const Asked &asked : showing.asked)
            say(asked.verdict.line, colour_of(asked), 2);
        puts("");
        say("What to watch: " + std::string(demo->watch), "2");
    }
    if (showing.drawn_alone) {
        const Run &first = showing.runs.front();
        // The first run's drawn selection is passed only when it has one; otherwise every row is
        // drawn.
        fputs(
            draw_timeline({&first.observed.activity}, width_, first.drawn ? &*first.drawn : nullptr)
                .c_str(),
            stdout);
    }
    // Tallies over runs appear only outside a quiz and only when there was more than one run.
    if (!record_.quiz && showing.runs.size() > 1) {
        printf("\n  %s\n",
               paint("1", "over " + std::to_string(showing.runs.size()) + " runs:").c_str());
        if (!showing.failed_runs.empty())
            say(showing.failed_runs + ": they show nothing, and are not counted below", "33", 4);
        for (const Tallied &tallied : showing.tallies)
            say(tallied.told, "0", 4);
    }
}

void Terminal::drawn(const Showing &showing) {
    // The first run of each showing drawn together, all on one shared time scale.
    std::vector<const Activity *> drawn;
    for (const Showing *member : showing.drawn_together)
        drawn.push_back(&member->runs.front().observed.activity);
    fputs(draw_timeline(drawn, width_).c_str(), stdout);
    for (const Figures &figures : showing.comparisons)
        printf("\n  %s %s\n", paint("1", figures.label).c_str(), figures.text.c_str());
}

void Terminal::error(const std::string &what) {
    fprintf(stderr, "concurrency-tour: %s\n", what.c_str());
}

void Terminal::ended(const Record &record) {
    // An interrupted tour prints only the notice, with no score.
    if (record.interrupted) {
        printf("\n%s\n", paint("31", "interrupted: the tour was ended").c_str());
        return;
    }
    if (record.quiz) {
        const Score &s = record.score;
        printf("\n");
        say("Predictions: " + std::to_string(s.right) + " of " + std::to_string(s.judged) +
                " right, " + std::to_string(s.unanswered) + " not answered, " +
                std::to_string(s.not_judged) + " not judged",
            "1");
    }
}

} // namespace tour

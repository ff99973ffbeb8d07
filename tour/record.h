// The record of a tour: what was run, what each run printed and how it ended, what the kernel
// saw, the answers given, the judgements, the tallies, the comparisons and the score. Running
// and judging fill it (session.h); the terminal and the trace draw it and decide nothing.
#pragma once

#include "demonstration.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tour {

// What is run: a program and its arguments, and the demonstration it is, when it is one. One
// that is none is run as it is named, and its rows are named as the kernel names its threads.
struct Target {
    std::vector<std::string> argv;
    const Demonstration *demonstration = nullptr;
    std::string name; // as the tour names it: the demonstration's name, or the program's
};

// What the tour said in the middle of a run, at its moment: the SIGINT it sent, that the
// program has returned, that it has been silent a while.
struct Note {
    double at;
    std::string text;
};

// One run of a program: what it printed and the kernel saw (Observed), and what the tour did.
struct Run {
    Observed observed;
    double started_at = 0;      // seconds into the tour
    int signal_sent = 0;        // the signal the tour sent it (SIGINT), or 0
    double signal_sent_at = -1; // seconds into the run
    std::string failure;        // why it failed, as the ending says it; "" when it did not
    std::vector<Note> notes;    // said while it ran, in order
    // Once it has ended: how ("exit status 0", "timed out after 120 s"), and what the tour says
    // then (that it ended processes left running, that every process has ended).
    Note ending{-1, ""};
    std::vector<Note> after{};
    std::optional<Drawn> drawn{}; // a command watched: its rows drawn, and their times
};

// A question asked, the answer given (none: not answered), and its judgement by every run.
struct Asked {
    const Question *question;
    std::optional<std::string> answer;
    std::string not_of_its_kind{}; // what was given instead of an answer of the kind asked
    Verdict verdict{"", Verdict::Outcome::not_judged};
    Counts counts{}; // what the runs answered, over several runs
};

// What one question showed over the runs, for a tour without the quiz: "The left ticket is: …",
// and how many runs gave each answer.
struct Tallied {
    const Question *question;
    std::string told;
    Counts counts{};
};

// How showing a program went: done, its program missing, failed, or cut short (Ctrl-C, a signal).
enum class ShowResult { done, missing, failed, cut_short };

// A program shown: the target, the questions, its runs (the first shown in full), and what was
// drawn after it.
struct Showing {
    Target target;
    std::string path;             // where the program was looked for
    std::vector<Asked> asked;     // with the quiz
    std::vector<Run> runs;        // every run so far
    std::string failed_runs;      // "2 of 6 runs failed"; "" when none did
    std::vector<Tallied> tallies; // without the quiz, over several runs
    std::string unreadable;       // what the kernel's view could not read, said once a tour
    ShowResult result = ShowResult::done;
    bool drawn_alone = false; // its first run's timeline right after it, not with another's
    // Drawn after this one, the later of two drawn together: both, in the tour's order, and the
    // figures of the one measured against the other.
    std::vector<const Showing *> drawn_together{};
    std::vector<Figures> comparisons{};
};

struct Score {
    int judged = 0, right = 0, unanswered = 0, not_judged = 0;
};

struct Record {
    // A command watched, not a tour: what the tour reads is passed on to it, its lines, rows and
    // times are drawn however it ended, and the tour ends with its exit status.
    bool watch = false;
    bool all_rows = false; // every row drawn, however many
    bool quiz = false;
    int runs = 1;         // of each program
    double timeout = 120; // seconds a program may run
    // Every program shown, in order; a Showing stays where it is, so that others can name it.
    std::deque<Showing> shown;
    Score score;
    bool interrupted = false; // the tour was ended before it was through
    std::string error;        // why the tour could not go on, when it could not
};

} // namespace tour

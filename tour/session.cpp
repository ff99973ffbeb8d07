#include "session.h"

#include "prose.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace tour {
namespace {

// How often the threads of a running program are read from /proc: often enough for the pi runs,
// which last milliseconds; and ten times as often over the first milliseconds, when the programs
// create their threads and processes, some of which live less than one.
constexpr double kSampleEvery = 0.001, kSampleClosely = 0.02;

// Lines of one run kept for its timeline, trace and judgements: the first and last half of
// these (a program printing a million lines is shown whole, but not held whole).
constexpr std::size_t kLinesKept = 10000;

// A program silent this long is still being waited for, and the tour says so on a terminal.
constexpr double kSilence = 10;

// A command watched may run for hours, with hundreds of threads: its readings take at most this
// share of one CPU (what else the tour does keeps it within 5%), and at most this many are kept
// (thinned as they come to more).
constexpr double kWatchShare = 0.04;
constexpr std::size_t kWatchReadings = 2048;

// Of a command's threads and processes, the busiest this many are drawn (but with --all).
constexpr std::size_t kRowsDrawn = 24;

using Clock = std::chrono::steady_clock;
const Clock::time_point tour_start = Clock::now();

double since_the_tour_started() {
    return std::chrono::duration<double>(Clock::now() - tour_start).count();
}

// What the tour knows of a program it was not told about: nothing to ask, say or point out.
const Demonstration kUnknown{.name = "", .setting = "", .watch = ""};

const Demonstration &entry_of(const Showing &showing) {
    return showing.target.demonstration != nullptr ? *showing.target.demonstration : kUnknown;
}

// What the run showed, its rows named by its demonstration, or by the kernel.
Activity observe_run(const Showing &showing, const procrun::Result &run) {
    return showing.target.demonstration != nullptr ? observe(*showing.target.demonstration, run)
                                                   : observe(run, showing.target.name);
}

// "2 of 6 runs failed": the runs that show nothing; "" when none did.
std::string failed_runs(const std::vector<Run> &runs) {
    auto failed =
        std::count_if(runs.begin(), runs.end(), [](const Run &run) { return run.observed.failed; });
    if (failed == 0)
        return "";
    if (runs.size() == 1)
        return "the run failed";
    return static_cast<std::size_t>(failed) == runs.size()
               ? "all " + std::to_string(runs.size()) + " runs failed"
               : std::to_string(failed) + " of " + std::to_string(runs.size()) + " runs failed";
}

} // namespace

Session::Session(Record &record, Listener &listener, Answers &answers, Runner run,
                 volatile std::sig_atomic_t *interrupted, Settings settings)
    : record_(record), listener_(listener), answers_(answers), run_(std::move(run)),
      interrupted_(interrupted), settings_(std::move(settings)) {}

const Showing *Session::latest(const Demonstration *demonstration) const {
    for (auto showing = record_.shown.rbegin(); showing != record_.shown.rend(); ++showing) {
        if (demonstration != nullptr && showing->target.demonstration == demonstration &&
            !showing->runs.empty())
            return &*showing;
    }
    return nullptr;
}

// Asks the demonstration's questions; false on Ctrl-C.
bool Session::ask(Showing &showing) {
    const Demonstration &demo = entry_of(showing);
    for (const Question &question : demo.questions) {
        if (question.needs_comparison && latest(demo.compared_with) == nullptr)
            continue;
        listener_.asking(question);
        auto reply = answers_.ask(question, settings_.width);
        if (reply.outcome == Answers::Outcome::interrupted)
            return false;
        showing.asked.push_back({&question,
                                 reply.outcome == Answers::Outcome::answered
                                     ? std::optional<std::string>(reply.answer)
                                     : std::nullopt,
                                 reply.not_of_its_kind});
    }
    return true;
}

// What run i showed of a question; it is compared with run i of the program it is measured
// against, or with that program's last run when it had fewer. Nothing when it failed.
std::optional<Shown> Session::shown_by(const Showing &showing, const Question &question,
                                       std::size_t i) const {
    const Demonstration &demo = *showing.target.demonstration;
    const Observed &run = showing.runs.at(i).observed;
    if (run.failed)
        return std::nullopt;
    if (run.kept)
        return run.kept->at(static_cast<std::size_t>(&question - demo.questions.data()));
    const Observed *with = nullptr;
    if (const Showing *compared = latest(demo.compared_with))
        with = &compared->runs[std::min(i, compared->runs.size() - 1)].observed;
    return question.judge(run, with != nullptr && with->failed ? nullptr : with);
}

// What each run that did not fail showed of a question (the failed are counted apart).
Showings Session::showings(const Showing &showing, const Question &question) const {
    Showings shown;
    for (std::size_t i = 0; i < showing.runs.size(); i++)
        if (!showing.runs[i].observed.failed)
            shown.push_back(shown_by(showing, question, i));
    return shown;
}

// Once a run after the first is judged, what its questions showed is all that is kept of it,
// unless another program is compared with it: a program printing 10,000 lines shown a thousand
// times stays within tens of megabytes.
void Session::keep_only_what_it_showed(Showing &showing) {
    const Demonstration *demo = &entry_of(showing);
    for (const Target &other : *chosen_)
        if (other.demonstration != nullptr && other.demonstration->compared_with == demo)
            return;
    std::size_t last = showing.runs.size() - 1;
    std::vector<std::optional<Shown>> kept;
    for (const Question &question : demo->questions)
        kept.push_back(shown_by(showing, question, last));
    Observed &run = showing.runs[last].observed;
    run.kept = std::move(kept);
    // Moved from, not cleared: a cleared vector keeps its memory.
    run.run.lines = std::vector<procrun::Line>();
    run.run.view = procview::View();
    run.activity = Activity();
}

void Session::judge(Showing &showing) {
    for (Asked &a : showing.asked) {
        Showings shown = showings(showing, *a.question);
        a.verdict = shown.empty() ? Verdict{"not judged: " + showing.failed_runs,
                                            Verdict::Outcome::not_judged}
                                  : judge_runs(*a.question, a.answer, shown);
        if (!shown.empty() && !showing.failed_runs.empty())
            a.verdict.line += " (" + showing.failed_runs + ": they show nothing)";
        if (showing.runs.size() > 1)
            a.counts = count_answers(*a.question, shown);
        // A question the runs did not show is no prediction gone wrong: it is not scored.
        Score &score = record_.score;
        score.not_judged += !a.verdict.judged();
        score.judged += a.verdict.judged();
        score.right += a.verdict.right();
        score.unanswered += a.verdict.judged() && !a.answer;
    }
}

// What every question showed over the runs, for a tour without the quiz.
void Session::tally(Showing &showing) {
    const Demonstration &demo = entry_of(showing);
    for (const Question &question : demo.questions) {
        Showings shown = showings(showing, question);
        if (!shown.empty() && (!question.needs_comparison || latest(demo.compared_with) != nullptr))
            showing.tallies.push_back(
                {&question, tour::tally(question, shown), count_answers(question, shown)});
    }
}

// How a program is run: on a terminal of its own, sampled, cut short by Ctrl-C; a command
// watched, with the tour's input passed on, the size of the tour's terminal, and readings that
// stay cheap however long it runs and however many threads it has.
procrun::Options Session::options_for(const Showing &showing) const {
    procrun::Options options;
    options.argv = showing.target.argv;
    options.argv.at(0) = showing.path;
    options.output = procrun::Output::terminal;
    options.timeout = record_.timeout;
    options.cancel = interrupted_;
    options.keep_lines = kLinesKept;
    options.sample_every = kSampleEvery;
    options.sample_closely = kSampleClosely;
    if (record_.watch) {
        options.pass_input = settings_.input;
        options.err_with_output = true; // as on a terminal: its errors among its lines
        options.rows = settings_.rows != 0 ? settings_.rows : options.rows;
        options.columns = settings_.columns != 0 ? settings_.columns : options.columns;
        options.sample_share = kWatchShare;
        options.max_readings = kWatchReadings;
        options.on_start = [group = settings_.group](pid_t started) {
            if (group != nullptr)
                *group = started;
        };
    }
    return options;
}

// How a run ended, and what the tour says then. Nothing for a run cut short in a tour: the tour
// ends there.
void Session::ended(Run &run, const Demonstration &demo) const {
    const procrun::Result &result = run.observed.run;
    if (result.cancelled) {
        const char *signal = *interrupted_ == SIGINT ? "Ctrl-C" : sigabbrev_np(*interrupted_);
        run.ending = {result.stopped_at, std::string("cut short: the tour was ended (") +
                                             (signal != nullptr ? signal : "a signal") + ")"};
    } else if (result.timed_out) {
        char after[64];
        snprintf(after, sizeof after, "timed out after %.0f s", record_.timeout);
        run.ending = {result.stopped_at, after};
        if (result.exited_at >= 0) { // it ended; what it started did not
            procrun::Result its_own = result;
            its_own.timed_out = false;
            run.ending.text = ending(its_own) + ", then " + after + " with what it started running";
        }
    } else {
        run.ending = {result.exited_at, ending(result)};
    }
    if (result.left_running > 0) {
        std::string left = counted(result.left_running, "process", "processes");
        run.after.push_back(
            {result.stopped_at, "the tour ended " + left + " the program left running"});
    }
    if (demo.note_at_close != nullptr && all_ended_at(result) >= 0)
        run.after.push_back({all_ended_at(result), demo.note_at_close});
    // What to watch tells of the program as written; a changed one may show otherwise.
    for (const auto &[question, answer] : demo.as_written) {
        auto shown = run.observed.failed ? std::nullopt
                                         : demo.questions.at(question).judge(run.observed, nullptr);
        if (shown && shown->answer != answer)
            run.after.push_back(
                {run.ending.at, "unlike what to watch says, in this run " + shown->because});
    }
}

// One run. Shown, its lines and the tour's notes are heard as they come; otherwise it runs
// unseen, but the tour still does what it does while it runs (a SIGINT).
Run Session::run_once(const Showing &showing, bool shown) {
    const Demonstration &demo = entry_of(showing);
    procrun::Options options = options_for(showing);
    Run run;
    int interrupting_lines = 0;
    double heard_at = 0;
    bool said_waiting = false;
    auto note = [&](double at, const std::string &text) {
        run.notes.push_back({at, text});
        if (shown)
            listener_.noted(run.notes.back());
    };
    options.on_line = [&](const procrun::Line &printed, pid_t pgid) {
        if (shown)
            listener_.printed(printed);
        heard_at = printed.at;
        said_waiting = false;
        const auto &interrupt = demo.interrupt;
        if (interrupt.after != nullptr && printed.text.rfind(interrupt.after, 0) == 0 &&
            ++interrupting_lines == interrupt.count) {
            note(printed.at, interrupt.note);
            run.signal_sent = SIGINT;
            run.signal_sent_at = printed.at;
            kill(-pgid, SIGINT);
        }
    };
    options.on_exit = [&](double at, bool others_live) {
        // "The child lives on" is said only when it does.
        if (demo.note_at_exit != nullptr && others_live)
            note(at, demo.note_at_exit);
    };
    options.on_tick = [&](double now) {
        // A command watched may well be silent, waiting for its input or serving.
        if (shown && !record_.watch && answers_.terminal() && !said_waiting &&
            now - heard_at >= kSilence) {
            char waiting[160];
            snprintf(waiting, sizeof waiting,
                     "still waiting: %s has printed nothing for %.0f s; the tour ends it at %.0f s",
                     showing.target.name.c_str(), kSilence, record_.timeout);
            note(now, waiting);
            said_waiting = true;
        }
    };
    run.started_at = since_the_tour_started();
    if (shown)
        listener_.running(showing);
    struct Forget {
        volatile std::sig_atomic_t *group;
        ~Forget() {
            if (group != nullptr)
                *group = 0;
        }
    } forget{settings_.group}; // the command's group, once it has ended, however it ends
    run.observed.run = run_(options);
    // A command watched ends as it ends: its status is its own, and the tour's.
    run.failure = record_.watch ? "" : failure(run.observed.run, run.signal_sent);
    run.observed.failed = !run.failure.empty();
    if (!run.observed.run.cancelled || record_.watch)
        ended(run, demo);
    return run;
}

// Runs a demonstration the other times --runs asks for, unseen; false when Ctrl-C ended one (that
// run is left out).
bool Session::run_again(Showing &showing, bool &failed) {
    for (int k = 2; k <= record_.runs; k++) {
        listener_.progress(k, record_.runs);
        Run again = run_once(showing, false);
        if (again.observed.run.cancelled)
            break;
        again.observed.activity = observe_run(showing, again.observed.run);
        showing.runs.push_back(std::move(again));
        if (showing.runs.back().observed.failed) {
            listener_.run_failed(showing, k);
            failed = true;
        }
        keep_only_what_it_showed(showing);
    }
    listener_.progress_done();
    answers_.discard_typed();
    return *interrupted_ == 0;
}

// What the first run showed, and what of the kernel's view could not be read (said once).
void Session::observe_first(Showing &showing) {
    Run &first = showing.runs.front();
    first.observed.activity = observe_run(showing, first.observed.run);
    const procview::View &view = first.observed.run.view;
    if (!view.unreadable.empty() && !said_unreadable_) {
        showing.unreadable = view.unreadable;
        said_unreadable_ = true;
    }
}

// Runs one program and shows it.
ShowResult Session::show(Showing &showing) {
    const Demonstration &demo = entry_of(showing);
    if (settings_.step && answers_.terminal()) {
        listener_.before_enter(showing);
        if (!answers_.wait_for_enter())
            return ShowResult::cut_short;
    }
    listener_.heading(showing);
    if (record_.quiz) {
        if (!ask(showing))
            return ShowResult::cut_short;
        listener_.asked(showing);
    }
    // Only the programs in the tour's folder, wherever it was started from; another is run as
    // it is named, found as a shell would find it.
    showing.path = showing.target.demonstration != nullptr ? settings_.programs + "/" + demo.name
                                                           : showing.target.argv.at(0);
    struct stat info {};
    if (showing.target.demonstration != nullptr && stat(showing.path.c_str(), &info) != 0) {
        listener_.missing(showing);
        return ShowResult::missing;
    }

    showing.runs.push_back(run_once(showing, true));
    Run &first = showing.runs.front();
    answers_.discard_typed(); // keys pressed during the run answer nothing
    // What was shown of a run cut short goes into the trace all the same.
    observe_first(showing);
    if (first.observed.run.cancelled)
        return ShowResult::cut_short;
    listener_.first_ended(showing);
    bool first_failed = first.observed.failed; // `first` moves as more runs are added

    bool again_failed = false;
    bool completed = record_.runs == 1 || run_again(showing, again_failed);
    showing.failed_runs = failed_runs(showing.runs);
    if (record_.quiz)
        judge(showing);
    else if (showing.runs.size() > 1)
        tally(showing);
    showing.drawn_alone = showing.target.demonstration == nullptr ||
                          (demo.row_name != nullptr && demo.drawn_with == nullptr);
    listener_.shown(showing);
    if (!completed)
        return ShowResult::cut_short;
    return !first_failed && !again_failed ? ShowResult::done : ShowResult::failed;
}

// The programs drawn together with chosen[i], once it is the later of them to run: one timeline
// on one scale, then the figures of the one compared with the other.
void Session::draw_together(const std::vector<Target> &chosen, std::size_t i) {
    const Demonstration *demo = chosen[i].demonstration, *partner = demo->drawn_with;
    for (std::size_t j = i + 1; j < chosen.size(); j++)
        if (chosen[j].demonstration == partner || chosen[j].demonstration == demo)
            return;
    Showing &last = record_.shown.back();
    for (const Demonstration &entry : demonstrations()) {
        if (&entry != demo && &entry != partner)
            continue;
        const Showing *member = latest(&entry);
        if (member == nullptr)
            continue;
        last.drawn_together.push_back(member);
        if (entry.compare == nullptr)
            continue;
        if (const Showing *compared = latest(entry.compared_with))
            last.comparisons.push_back(entry.compare(member->runs.front().observed.run,
                                                     compared->runs.front().observed.run));
    }
    listener_.drawn(last);
}

int Session::watch(const Target &target) {
    Showing &showing = record_.shown.emplace_back();
    showing.target = target;
    showing.path = target.argv.at(0);
    listener_.heading(showing);
    try {
        showing.runs.push_back(run_once(showing, true));
    } catch (const procrun::StartError &e) {
        int error = e.code().value();
        bool not_found = error == ENOENT && showing.path.find('/') == std::string::npos;
        record_.error = showing.path + ": " + (not_found ? "command not found" : strerror(error));
        listener_.error(record_.error);
        return error == ENOENT ? 127 : 126;
    } catch (const std::exception &e) { // it could not be followed: nothing is left running
        record_.error = e.what();
        listener_.error(record_.error);
        return 1;
    }
    observe_first(showing);
    Run &run = showing.runs.front();
    run.drawn = drawn_rows(run.observed.activity, record_.all_rows ? 0 : kRowsDrawn);
    showing.drawn_alone = true;
    const procrun::Result &result = run.observed.run;
    listener_.first_ended(showing);
    listener_.shown(showing);
    listener_.ended(record_);
    if (result.cancelled)
        return 128 + *interrupted_;
    if (result.timed_out)
        return 124;
    return result.term_signal != 0 ? 128 + result.term_signal : result.exit_code;
}

int Session::tour(const std::vector<Target> &chosen) {
    chosen_ = &chosen;
    int status = 0;
    for (std::size_t i = 0; i < chosen.size(); i++) {
        Showing &showing = record_.shown.emplace_back();
        showing.target = chosen[i];
        try {
            showing.result = show(showing);
        } catch (const std::exception &e) {
            record_.error = e.what();
            listener_.error(record_.error);
            status = 1;
            break;
        }
        if (showing.result == ShowResult::cut_short) {
            record_.interrupted = true;
            status = 128 + (*interrupted_ != 0 ? *interrupted_ : SIGINT);
            break;
        }
        if (showing.result != ShowResult::done)
            status = 1;
        if (chosen[i].demonstration != nullptr && chosen[i].demonstration->drawn_with != nullptr)
            draw_together(chosen, i);
    }
    listener_.ended(record_);
    return status;
}

} // namespace tour

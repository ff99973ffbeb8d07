// What a session puts into the record of a tour, from runs made up here: a run that fails, one
// the tour interrupts as Ctrl-C would, one cut short, and several runs of one program.
#include "programs.h"
#include "session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs that print what they are given, in turn, and end as they are told.
struct MadeUp {
    std::vector<std::string> lines;
    int exit_code = 0, term_signal = 0;
    bool cancelled = false;
    procview::View view{};
};

// The events heard, in order, by name: the record must hold all before each is told.
struct Heard : tour::Listener {
    std::vector<std::string> events;
    void heading(const tour::Showing &) override { events.push_back("heading"); }
    void printed(const procrun::Line &line) override { events.push_back("line " + line.text); }
    void noted(const tour::Note &note) override { events.push_back("note " + note.text); }
    void first_ended(const tour::Showing &showing) override {
        events.push_back("ended " + showing.runs.front().ending.text);
    }
    void shown(const tour::Showing &) override { events.push_back("shown"); }
};

// Stands in for a whole tour: the real tour::Session runs, but each program run it asks for is
// answered by the next MadeUp in order, and the record, the events heard and the returned status
// are kept for the test to inspect.
struct Session {
    tour::Record record;
    Heard heard;
    int status = 0;

    // When times is above one, each chosen program is run that many times, so runs must hold one
    // MadeUp per run across every program shown.
    Session(const std::vector<std::string> &programs, const std::vector<MadeUp> &runs,
            const std::string &answers = "", bool quiz = false, int times = 1) {
        record.quiz = quiz;
        record.runs = times;
        // All the typed answers are written and the write end closed before the tour starts, so
        // once the answers are used up, reading them meets end of input rather than waiting.
        int input[2];
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(write(input[1], answers.data(), answers.size()),
                  static_cast<ssize_t>(answers.size()));
        close(input[1]);
        // Shared by the answers reader and the session; nothing here ever sets it, so only the
        // session itself can mark an interrupt.
        volatile std::sig_atomic_t interrupted = 0;
        tour::Answers typed(input[0], &interrupted);
        std::size_t next = 0;
        auto run = [&](const procrun::Options &options) {
            // at() throws if the tour asks for more runs than were supplied, which fails the test
            // instead of reading past the end.
            const MadeUp &made = runs.at(next++);
            procrun::Result result;
            for (std::size_t i = 0; i < made.lines.size(); i++) {
                // Each line is stamped 0.1 s after the one before by its index, so the third line
                // printed is at 0.2 s.
                result.lines.push_back({made.lines[i], 0.1 * static_cast<double>(i)});
                options.on_line(result.lines.back(), INT_MAX); // a group there is none of
            }
            // A run ended by a signal or cut short has no exit status: with term_signal SIGINT,
            // exit_code becomes -1 whatever exit_code held.
            result.exit_code = made.term_signal == 0 && !made.cancelled ? made.exit_code : -1;
            result.term_signal = made.term_signal;
            result.cancelled = made.cancelled;
            result.view = made.view;
            // Exactly one of the two moments is set: a cut-short run stopped at 1 and never
            // exited, while any other run exited at 1 and never stopped.
            result.exited_at = made.cancelled ? -1 : 1;
            result.stopped_at = made.cancelled ? 1 : -1;
            return result;
        };
        std::vector<tour::Target> chosen;
        chosen.reserve(programs.size());
        for (const std::string &name : programs)
            chosen.push_back({{name}, tour::find_demonstration(name), name});
        if (programs.empty()) // a program the tour does not know
            chosen.push_back({{"./pool", "4"}, nullptr, "pool"});
        tour::Session session(record, heard, typed, run, &interrupted, {false, CD_BIN_DIR, 0});
        status = session.tour(chosen);
        close(input[0]);
    }
};

// The run exits with status 3 in quiz mode: the tour's status is 1, and the typed answer "0" is
// recorded but given no verdict.
TEST(Record, ARunThatFailsIsKeptWithWhyAndJudgesNothing) {
    Session failing({"boxoffice-sem"}, {{{"One ticket sold"}, 3}}, "0\n", true);
    EXPECT_EQ(failing.status, 1);
    const tour::Showing &shown = failing.record.shown.at(0);
    EXPECT_EQ(shown.result, tour::ShowResult::failed);
    EXPECT_EQ(shown.runs.at(0).failure, "exited with status 3");
    EXPECT_EQ(shown.runs.at(0).ending.text, "exit status 3");
    ASSERT_EQ(shown.asked.size(), 1u);
    EXPECT_EQ(shown.asked[0].answer, "0");
    EXPECT_EQ(shown.asked[0].verdict.outcome, tour::Verdict::Outcome::not_judged);
    EXPECT_EQ(failing.record.score.not_judged, 1);
    EXPECT_EQ(failing.heard.events, (std::vector<std::string>{"heading", "line One ticket sold",
                                                              "ended exit status 3", "shown"}));
}

// The made-up run ends by SIGINT with exit code 0 given; the signal's moment is the third line's
// stamp, 0.2 s.
TEST(Record, TheInterruptTheTourSendsIsKeptWithItsMomentAndNote) {
    Session paused({"spawn-pause"}, {{{"Before fork Process id:1", "After fork Process id:1",
                                       "After fork Process id:2"},
                                      0,
                                      SIGINT}});
    EXPECT_EQ(paused.status, 0) << "ended by the signal it was sent: as it should";
    const tour::Run &run = paused.record.shown.at(0).runs.at(0);
    EXPECT_EQ(run.signal_sent, SIGINT);
    EXPECT_DOUBLE_EQ(run.signal_sent_at, 0.2) << "the second \"After fork\"";
    ASSERT_FALSE(run.notes.empty());
    EXPECT_DOUBLE_EQ(run.notes[0].at, 0.2);
    EXPECT_EQ(paused.heard.events.at(3), "line After fork Process id:2");
    EXPECT_EQ(paused.heard.events.at(4), "note " + run.notes[0].text) << "told as it happened";
    EXPECT_EQ(run.failure, "");
}

// The first program's only run is cut short, so only one MadeUp is supplied: the tour must stop
// before asking a run of junction.
TEST(Record, ARunCutShortEndsTheTourAndIsKeptForTheTrace) {
    Session cut({"boxoffice-mutex", "junction"}, {{{"The left ticket is 0"}, 0, 0, true}});
    EXPECT_EQ(cut.status, 128 + SIGINT);
    EXPECT_TRUE(cut.record.interrupted);
    ASSERT_EQ(cut.record.shown.size(), 1u) << "junction is never shown";
    const tour::Showing &shown = cut.record.shown[0];
    EXPECT_EQ(shown.result, tour::ShowResult::cut_short);
    ASSERT_EQ(shown.runs.size(), 1u);
    EXPECT_EQ(shown.runs[0].observed.activity.lines.size(), 1u) << "what it printed, drawn";
    EXPECT_EQ(shown.runs[0].ending.at, -1) << "it did not end: no ending is told";
    EXPECT_EQ(cut.heard.events.back(), "line The left ticket is 0") << "nothing shown after";
}

// The third run prints nothing and exits 1, so it counts as failed while the first two are tallied
// for how their lines differ.
TEST(Record, RunsAfterTheFirstAreTalliedAndFailedOnesCountedApart) {
    std::vector<MadeUp> runs = {{{"The left ticket is 0"}}, {{"The left ticket is 1"}}, {{}, 1}};
    Session three({"boxoffice-mutex"}, runs, "", false, 3);
    const tour::Showing &shown = three.record.shown.at(0);
    EXPECT_EQ(shown.runs.size(), 3u);
    EXPECT_EQ(shown.failed_runs, "1 of 3 runs failed");
    ASSERT_EQ(shown.tallies.size(), 1u);
    EXPECT_NE(shown.tallies[0].told.find("it varies"), std::string::npos) << shown.tallies[0].told;
    EXPECT_TRUE(shown.runs[1].observed.kept) << "a later run keeps what it showed";
    EXPECT_TRUE(shown.runs[1].observed.run.lines.empty()) << "and not its lines";
    EXPECT_EQ(three.status, 1);

    // Three identical good runs after the failing tour, checking that the status reflects these
    // runs alone.
    Session good({"boxoffice-mutex"}, {runs[0], runs[0], runs[0]}, "", false, 3);
    EXPECT_EQ(good.status, 0) << "the first run as it was, not where it stood before the others";
    EXPECT_EQ(good.record.shown.at(0).result, tour::ShowResult::done);
}

TEST(Record, AProgramTheTourDoesNotKnowIsRunAsNamedItsRowsNamedByTheKernel) {
    MadeUp pool{{"started"}};
    pool.view.times = {0.001, 0.002};
    // Three threads of process 100; thread 102 carries the program's own name, so its row must be
    // named by its position instead.
    for (auto [tid, name] : {std::pair{100, "pool"}, {101, "worker-2"}, {102, "pool"}}) {
        procview::Thread thread{100, tid, 0, {}, -1, 0, 0, name};
        thread.samples = {{0.001, procview::State::sleeping, 0, 0},
                          {0.002, procview::State::sleeping, 0, 0}};
        pool.view.threads.push_back(thread);
    }
    // No programs given, so the constructor tours the single unknown ./pool target with this run.
    Session unknown({}, {pool});
    const tour::Showing &shown = unknown.record.shown.at(0);
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(shown.path, "./pool") << "not looked for beside the tour";
    EXPECT_TRUE(shown.asked.empty());
    EXPECT_TRUE(shown.drawn_alone);
    std::vector<std::string> rows;
    for (const tour::Row &row : shown.runs.at(0).observed.activity.rows)
        rows.push_back(row.name);
    EXPECT_EQ(rows, (std::vector<std::string>{"pool (100)", "worker-2 (101)", "thread 3 of 100"}))
        << "a thread left with its program's name is told by its place";
}

} // namespace

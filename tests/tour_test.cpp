// The tour as a person at a terminal sees it.
#include "programs.h"
#include "spinning.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <unistd.h>

using namespace cdtest;

namespace {

// Builds the options for one run of the tour. The arguments go after whatever program() put in
// argv, so argv[0] stays the tour's own path, which StandIns::tour_of relies on when it swaps that
// path. NO_COLOR=1 is added so that patterns match plain text. Tests that check colour call
// program() themselves and leave it out.
procrun::Options tour(std::vector<std::string> args, Output output = Output::terminal) {
    auto options = program("concurrency-tour", output, 60);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env.emplace_back("NO_COLOR", "1");
    return options;
}

// std::regex_match must cover the whole line, so each pattern spells out the indentation and stamp
// it expects, and ends with ".*" wherever more text may follow.
bool has_line(const std::vector<std::string> &lines, const std::string &pattern) {
    const std::regex format(pattern);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return std::regex_match(line, format); });
}

// Whether the text, its wrapped lines joined again, holds `pattern` somewhere.
bool in_text(const std::vector<std::string> &lines, const std::string &pattern) {
    // Each line loses its leading spaces and is added after one space. For example, {"  at least
    // 5", "  threads"} becomes " at least 5 threads", so a phrase broken across a wrap still
    // matches. On an all-space line, find_first_not_of returns npos, and std::min clamps that to
    // size(), so substr yields "" rather than throwing.
    std::string text;
    for (const auto &line : lines)
        text += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
    // regex_search, unlike has_line's regex_match, finds the pattern anywhere in the joined text.
    return std::regex_search(text, std::regex(pattern));
}

namespace fs = std::filesystem;

// The lines of the run that start with `prefix` once their indentation is taken off.
std::vector<std::string> starting(const procrun::Result &run, const std::string &prefix) {
    // Collects the lines with their indentation stripped, so callers compare against the bare
    // text.
    std::vector<std::string> found;
    for (const auto &text : run.texts()) {
        // The same clamp as in in_text: an all-space line becomes "" instead of making substr
        // throw.
        std::string plain = text.substr(std::min(text.find_first_not_of(' '), text.size()));
        // rfind(prefix, 0) == 0 is a starts-with test. An empty prefix matches every line, which
        // the quiz tests use to get all lines unindented.
        if (plain.rfind(prefix, 0) == 0)
            found.push_back(plain);
    }
    return found;
}

// A copy of the tour in a folder of its own, beside stand-ins for the programs it runs: scripts
// printing what a changed program might, or copies of the real ones.
class StandIns {
  public:
    // Gives each named copy its own folder under the test temp dir. The folder is cleared first
    // because copy_file with default options fails when the target already exists, for example
    // after an earlier run that did not clean up.
    explicit StandIns(const std::string &name) : dir_(fs::path(testing::TempDir()) / name) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(bin("concurrency-tour"), dir_ / "concurrency-tour");
    }
    // Copying is deleted so that exactly one object owns the folder and removes it.
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;
    // Removes the folder with the copied tour, every script and any trace written inside it.
    ~StandIns() { fs::remove_all(dir_); }

    // The temporary ofstream is destroyed, and so flushed and closed, at the end of this
    // statement, before the permissions are set and before anything can execute the file.
    void script(const std::string &program, const std::string &body) {
        std::ofstream(dir_ / program) << "#!/bin/sh\n" << body << "\n";
        // fs::permissions replaces the mode by default, so the script ends up rwx for the owner
        // only. That is enough for the tour, running as the same user, to exec it.
        fs::permissions(dir_ / program, fs::perms::owner_all);
    }
    // Like the constructor, this fails if a file of that name is already in the folder.
    void real(const std::string &program) { fs::copy_file(bin(program), dir_ / program); }
    const fs::path &dir() const { return dir_; }
    // Only argv[0] changes: the copy in this folder is started instead of the built tour.
    // RunsOnlyTheProgramsBesideItself shows that the tour then looks for programs in this same
    // folder.
    procrun::Options tour_of(std::vector<std::string> args, Output output = Output::terminal) {
        auto options = tour(std::move(args), output);
        options.argv[0] = (dir_ / "concurrency-tour").string();
        return options;
    }

  private:
    fs::path dir_;
};

// The time stamps of the lines between two headings (or the end), in order.
std::vector<std::vector<double>> stamps_by_program(const std::vector<std::string> &lines) {
    // A stamped line: spaces, "+", seconds with exactly two decimals, two spaces, then the text.
    // The group captures just the number.
    static const std::regex stamped(R"( +\+(\d+\.\d\d)s  .*)");
    // One vector of stamps per "== name ==" heading. Lines before the first heading are skipped
    // because programs is still empty.
    std::vector<std::vector<double>> programs;
    for (const auto &text : lines) {
        std::smatch m;
        // For example, {"== a ==", "   +0.10s  x", "   +0.05s  y"} gives {{0.10, 0.05}}. The test
        // then calls is_sorted on each group, so out-of-order stamps within one program are
        // caught.
        if (text.rfind("== ", 0) == 0)
            programs.emplace_back();
        else if (!programs.empty() && std::regex_match(text, m, stamped))
            programs.back().push_back(std::stod(m[1]));
    }
    return programs;
}

// Runs three programs with the quiz on a terminal and checks the stamped lines, how each program
// ended, the kernel timeline rows and the final score.
TEST(Tour, ShowsEachProgramWithTimedLinesHowItEndedAndWhatTheKernelSawOfTheCars) {
    // With the quiz: the tickets left, the After fork lines, the cars at once, how a car waits.
    auto options = tour({"--quiz", "boxoffice-sem", "spawn-pause", "junction"});
    // Answers are handed out strictly in order, one per "  > " prompt. Their order must match the
    // order of the questions across the three programs.
    std::vector<std::string> answers = {"0\n", "2\n", "2\n", "b\n"};
    size_t next = 0;
    options.on_prompt = [&](const std::string &partial) -> std::string {
        // Any other partial output gets "". The next < size() check keeps a fifth prompt from
        // indexing past the list.
        return partial == "  > " && next < answers.size() ? answers[next++] : "";
    };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto lines = run.texts();
    for (const char *name : {"boxoffice-sem", "spawn-pause", "junction"})
        EXPECT_EQ(count(lines, std::string("== ") + name + " =="), 1) << name;
    // boxoffice-mutex was not named on the command line, so no heading for it may appear.
    EXPECT_EQ(count(lines, "== boxoffice-mutex =="), 0);

    const std::string stamp = R"(\s+\+\d+\.\d\ds  )";
    EXPECT_TRUE(has_line(lines, stamp + "One ticket sold"));
    // The first stamp digit is restricted to 0 or 1, so the last ticket line must arrive before
    // two seconds.
    EXPECT_TRUE(has_line(lines, R"(\s+\+[01]\.\d\ds  The left ticket is 0)"));
    EXPECT_TRUE(has_line(lines, stamp + R"(\(\d+\) I am AT the fork)"));
    // The stamp must begin with 6 or 7, so junction's exit has to fall between six and eight
    // seconds.
    EXPECT_TRUE(has_line(lines, R"(\s+\+[67]\.\d\ds  exit status 0)")) << "junction's end";
    EXPECT_TRUE(
        has_line(lines, stamp + R"(\[both processes have said "After fork": sending SIGINT.*)"));
    EXPECT_TRUE(has_line(lines, stamp + "ended by signal INT"));
    EXPECT_TRUE(has_line(lines, stamp + R"(\[both processes have ended\])"));

    // The timeline: main and a row per car as the kernel saw them, the cars that waited for the
    // road blocked in the semaphore, never more than three of them at once.
    std::map<std::string, std::string> rows;
    // A timeline row is two spaces, the row's name, padding, then the marks between two bars. The
    // map keeps the last row seen for each name.
    static const std::regex row(R"(  (main|car \d|cars blocked on the road) +\|([^|]+)\|)");
    std::smatch m;
    for (const auto &line : lines)
        if (std::regex_match(line, m, row))
            rows[m[1]] = m[2];
    // ASSERT rather than EXPECT, because the lookups below would otherwise read rows that are not
    // there.
    ASSERT_GE(rows.size(), 7u) << "a sanitizer's runtime may add a thread";
    const std::string &blocked = rows["cars blocked on the road"];
    // Marks compare by character code, so among digit marks '3' must be the highest. That means
    // the blocked count reached three and never four or more.
    EXPECT_EQ(*std::max_element(blocked.begin(), blocked.end()), '3') << blocked;
    int waited = 0;
    for (const auto &[name, marks] : rows)
        waited += name.rfind("car ", 0) == 0 && marks.find("....") != std::string::npos;
    EXPECT_EQ(waited, 3) << "three cars waited for the road, blocked";
    EXPECT_TRUE(has_line(lines, R"(  what to see: car \d, car \d and car \d wait for the road )"
                                R"(blocked \(\.\) in the semaphore, .*)"));
    // (A sanitizer's runtime adds threads and processes of its own, some too brief to read.)
    EXPECT_TRUE(in_text(
        lines, R"( (at least )?\d+ threads [^:]*on \d CPUs: at most \d running at once; )"));
    // Exactly one judgement may start with "right: the kernel saw car": the question about how a
    // waiting car waits.
    EXPECT_EQ(starting(run, "right: the kernel saw car").size(), 1u) << "a waiting car is blocked";
    EXPECT_EQ(count(lines, "Predictions: 4 of 4 right, 0 not answered, 0 not judged"), 1);
}

// spawn-nowait: the note that the parent returned must be stamped under one second, and the
// child's end at three-point-something seconds.
TEST(Tour, NowaitShowsTheParentReturnBeforeTheChildEnds) {
    auto run = procrun::run(tour({"spawn-nowait"}));
    EXPECT_EQ(run.exit_code, 0);
    auto lines = run.texts();
    EXPECT_TRUE(has_line(lines, R"(\s+\+0\.\d\ds  \[the program \(the parent\) has returned.*)"));
    EXPECT_TRUE(has_line(lines, R"(\s+\+3\.\d\ds  \[the child has ended too\])"));
}

// The comparison line appears only when both pi programs have run. It gives processor times with
// three decimals and then wall times.
TEST(Tour, ComparesTheTwoPiProgramsAfterBoth) {
    auto run = procrun::run(tour({"dartpi-serial", "dartpi-threads"}));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(has_line(run.texts(),
                         R"(  serial vs threads: processor \d+\.\d{3} s vs \d+\.\d{3} s, as each )"
                         R"(printed it .*; )"
                         R"(wall \d+\.\d{3} s vs \d+\.\d{3} s .*)"));
}

// An unknown option and an unknown program name must both give status 2 and be named on stderr,
// with no program output.
TEST(Tour, BadOptionsAndUnknownProgramsExitWithStatus2) {
    for (const char *arg : {"--bogus", "no-such-program"}) {
        auto run = procrun::run(tour({arg}));
        EXPECT_EQ(run.exit_code, 2) << arg;
        EXPECT_NE(run.err.find(arg), std::string::npos) << run.err;
        // Passes when there are no lines at all or when texts() yields nothing.
        EXPECT_TRUE(run.lines.empty() || run.texts() == std::vector<std::string>{});
    }
    auto list = procrun::run(tour({"--list"}));
    EXPECT_EQ(list.exit_code, 0);
    // A line that does not start with a space is a program's name. Its description is indented
    // beneath it, so this counts the ten programs.
    auto names = std::count_if(list.lines.begin(), list.lines.end(),
                               [](const auto &line) { return line.text.front() != ' '; });
    EXPECT_EQ(names, 10) << "one program a line, what it shows wrapped under it";
}

TEST(Tour, ColourOnlyOnATerminalAndOnlyWithoutNoColor) {
    // Built with program() directly, so NO_COLOR is not set. This is the only case in the test
    // that may show colour.
    auto coloured = program("concurrency-tour", Output::terminal);
    coloured.argv.push_back("boxoffice-mutex");
    // at(1) throws if fewer than two lines came out. The second line must contain an escape
    // sequence.
    EXPECT_NE(procrun::run(coloured).lines.at(1).text.find("\033["), std::string::npos);
    // Two runs that must show no ESC byte at all: a terminal with NO_COLOR=1 (from tour()), and a
    // pipe without it.
    for (const auto &options : {tour({"boxoffice-mutex"}, Output::terminal), [] {
                                    auto piped = program("concurrency-tour", Output::pipe);
                                    piped.argv.push_back("boxoffice-mutex");
                                    return piped;
                                }()})
        for (const auto &line : procrun::run(options).lines)
            EXPECT_EQ(line.text.find('\033'), std::string::npos) << line.text;
}

// Writes a trace of two programs and checks the process tracks, the instant events and the ids.
TEST(Tour, WritesWhatItSawAsATraceFile) {
    std::string path = testing::TempDir() + "tour-trace.json";
    auto run = procrun::run(tour({"--trace", path, "spawn-count", "boxoffice-mutex"}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::ifstream file(path);
    // If the tour failed to write the file, parse throws on an empty stream too, so a missing
    // trace also fails here.
    auto trace = nlohmann::json::parse(file); // throws, and fails the test, if not valid JSON
    std::vector<std::string> programs;
    int instants = 0;
    for (const auto &event : trace.at("traceEvents")) {
        // Metadata ("M") events named process_name give each track its name, in the order they
        // appear in the file.
        if (event.at("ph") == "M" && event.at("name") == "process_name")
            programs.push_back(event.at("args").at("name"));
        // Only instant ("i") events are the printed lines. Everything else is skipped before
        // counting.
        if (event.at("ph") != "i")
            continue;
        instants++;
        // A line that gives its process's id is on that process's track: the real ids.
        static const std::regex gives(R"((?:Parent Process id: |Before fork Process id:)(\d+))");
        std::smatch m;
        std::string text = event.at("name");
        if (std::regex_match(text, m, gives)) {
            EXPECT_EQ(event.at("pid"), std::stoi(m[1])) << text;
        }
    }
    // In this order; a sanitizer's runtime may add processes of its own as a program exits.
    std::vector<std::string> expected{"spawn-count", "spawn-count (child)", "boxoffice-mutex"};
    // Each name is searched for from the previous match onward, so the expected names must appear
    // in this order, with extra processes allowed between them. Once one is missing, next stays at
    // end() and every later name fails too.
    auto next = programs.begin();
    for (const auto &name : expected)
        EXPECT_NE(next = std::find(next, programs.end(), name), programs.end()) << name;
    // Twelve printed lines across the two programs, one instant event each.
    EXPECT_EQ(instants, 9 + 3) << "one instant per printed line";
    std::filesystem::remove(path);
}

// The kernel's own count: threads that spin for known processor times print their own clocks,
// run under the tour as dartpi-threads; what the trace draws running is held against them, on an
// idle machine and with processes spinning beside it (the tolerances are generous: the tests run
// side by side, and the tour may run under a sanitizer).
class BesideSpinning : public testing::TestWithParam<int> {};

// Runs the spin_clocks helper under the name dartpi-threads. Each thread's "running" time in the
// trace must match the processor time that thread reported for itself.
TEST_P(BesideSpinning, EachThreadIsDrawnRunningAsLongAsItsOwnClockCounted) {
    // The folder name carries the parameter, so the idle and spinning instances each get their own
    // copy.
    StandIns own_clocks("tour-own-clocks-" + std::to_string(GetParam()));
    // The helper is placed where the tour looks for dartpi-threads, beside the copied tour.
    fs::copy_file(CD_BENCH_DIR "/spin_clocks", own_clocks.dir() / "dartpi-threads");
    std::string path = (own_clocks.dir() / "trace.json").string();
    procrun::Result run;
    {
        // The Spinning object lives only for the tour's run: the block ends before any result is
        // examined.
        Spinning beside(GetParam());
        run = procrun::run(own_clocks.tour_of({"--trace", path, "dartpi-threads"}));
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::map<long, double> counted_ms, drawn_ms;
    double process_ms = 0;
    static const std::regex thread_line(R"( +\+\d+\.\d\ds  thread (\d+) counted (\d+) ns)"),
        process_line(R"( +\+\d+\.\d\ds  process counted (\d+) ns)");
    for (const auto &text : run.texts()) {
        std::smatch m;
        if (std::regex_match(text, m, thread_line))
            counted_ms[std::stol(m[1])] = std::stod(m[2]) / 1e6;
        else if (std::regex_match(text, m, process_line))
            process_ms = std::stod(m[1]) / 1e6;
    }
    // Ten thread lines must have been printed before any comparison is made.
    ASSERT_EQ(counted_ms.size(), 10u);
    std::ifstream file(path);
    auto trace = nlohmann::json::parse(file);
    double all_drawn_ms = 0;
    for (const auto &event : trace.at("traceEvents")) {
        if (event.at("ph") == "X" && event.at("name") == "running") {
            // Complete ("X") events carry dur in microseconds in the trace event format, so
            // dividing by 1000 gives ms. They are summed per tid because one thread has many
            // running spans.
            drawn_ms[event.at("tid").get<long>()] += event.at("dur").get<double>() / 1000;
            all_drawn_ms += event.at("dur").get<double>() / 1000;
        }
    }
    for (const auto &[tid, ms] : counted_ms)
        EXPECT_NEAR(drawn_ms[tid], ms, std::max(10.0, 0.25 * ms)) << "thread " << tid;
    // All running spans together must come within 10% of the process's own total.
    EXPECT_NEAR(all_drawn_ms, process_ms, 0.1 * process_ms);
}

// Parameter 0 is named "idle" and 2 is named "2_processes_spinning", so each instance's name says
// what ran beside it.
INSTANTIATE_TEST_SUITE_P(OwnClocks, BesideSpinning, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int> &spinning) {
                             return spinning.param == 0
                                        ? std::string("idle")
                                        : std::to_string(spinning.param) + "_processes_spinning";
                         });

TEST(Tour, TheTimeColumnLinesUpWithColourOn) {
    // No NO_COLOR here, so colour codes are present and are stripped below before measuring.
    auto options = program("concurrency-tour", Output::terminal);
    options.argv.push_back("spawn-pause");
    // Matches SGR sequences such as ESC[1;32m, so the width measured is what the terminal
    // displays.
    static const std::regex colour_code("\033\\[[0-9;]*m");
    std::set<size_t> text_columns; // where the text after the stamp starts
    for (const auto &line : procrun::run(options).lines) {
        std::string plain = std::regex_replace(line.text, colour_code, "");
        // Captures the stamp together with its two trailing spaces. The capture's length is the
        // column where the text starts.
        static const std::regex stamped(R"(( +\+\d+\.\d\ds  ).*)");
        std::smatch m;
        if (std::regex_match(plain, m, stamped))
            text_columns.insert(static_cast<size_t>(m[1].length()));
    }
    // Every stamped line, whether a program's or a tour note, must start its text at column 12.
    // For "+0.10s  ", that is 4 spaces plus 6 characters of stamp plus 2 spaces.
    EXPECT_EQ(text_columns, std::set<size_t>{12}) << "programs' lines and the tour's notes";
}

TEST(Tour, VersionIsTheProjectVersion) {
    auto run = procrun::run(tour({"--version"}));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.texts(), std::vector<std::string>{"concurrency-tour " CD_PROJECT_VERSION});
}

// Checks that the tour finds its programs only in its own folder, never by the current directory.
TEST(Tour, RunsOnlyTheProgramsBesideItself) {
    // A copy of the tour alone in a folder, started from a folder that holds build/bin/junction.
    StandIns alone("tour-alone");
    fs::create_directories(alone.dir() / "elsewhere/build/bin");
    // boxoffice-mutex is copied under the name junction into elsewhere/build/bin. If it ran, "One
    // ticket sold" would appear.
    fs::copy_file(bin("boxoffice-mutex"), alone.dir() / "elsewhere/build/bin/junction");
    auto options = alone.tour_of({"junction"});
    // sh receives the folder as $0, changes into it, then execs the rest of the argv, so the tour
    // starts with elsewhere as its current directory.
    options.prefix = {"sh", "-c", "cd \"$0\" && exec \"$@\"", (alone.dir() / "elsewhere").string()};
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 1);
    // The message must name the path beside the tour's copy, and no other place.
    EXPECT_EQ(run.err, "concurrency-tour: junction: not found (looked for " +
                           (alone.dir() / "junction").string() + ")\n");
    EXPECT_EQ(count(run.texts(), "One ticket sold"), 0) << "ran a program from the current folder";
}

// Checks "--" handling, and that bad options are refused before any program runs.
TEST(Tour, OptionsEndAtDoubleDashAndAreCheckedBeforeAnythingRuns) {
    auto named = procrun::run(tour({"--", "boxoffice-mutex"}));
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(count(named.texts(), "== boxoffice-mutex =="), 1);
    // After "--", "--quiz" is a program name rather than an option, and there is no program by
    // that name.
    auto dashed = procrun::run(tour({"--", "--quiz"}));
    EXPECT_EQ(dashed.exit_code, 2);
    EXPECT_NE(dashed.err.find("no such program '--quiz'"), std::string::npos) << dashed.err;
    // Each argument list is invalid: a trace written to "-", a timeout of 0 or "x", or a run count
    // of 0 or 1001. The limits lie somewhere within these values.
    for (auto args : {std::vector<std::string>{"--trace", "-", "junction"},
                      {"--timeout", "0", "junction"},
                      {"--timeout=x", "junction"},
                      {"--runs", "0", "junction"},
                      {"--runs=1001", "junction"}}) {
        auto run = procrun::run(tour(args));
        EXPECT_EQ(run.exit_code, 2) << args[0];
        // Checks that each refusal came at once and not after junction had run.
        EXPECT_LT(run.exited_at, 1.0) << "junction would have taken seven seconds";
    }
    // Help fits the terminal (100 columns here); no colour where TERM says the terminal has none.
    auto help = procrun::run(tour({"--help"}));
    // More than ten lines of help, each no wider than the terminal.
    EXPECT_GT(help.lines.size(), 10u);
    for (const auto &line : help.lines)
        EXPECT_LE(line.text.size(), 100u) << line.text;
    auto dumb = program("concurrency-tour", Output::terminal);
    dumb.argv.push_back("boxoffice-mutex");
    // TERM=dumb with no NO_COLOR: colour must also be left out because of TERM alone.
    dumb.env.emplace_back("TERM", "dumb");
    for (const auto &line : procrun::run(dumb).lines)
        EXPECT_EQ(line.text.find('\033'), std::string::npos) << line.text;
}

TEST(Runs, ShowTheFirstThenTallyEveryRunWithProgressOnlyOnATerminal) {
    // Three runs through a pipe: one full output plus a tally, with no progress line.
    auto piped = procrun::run(tour({"--runs", "3", "boxoffice-race"}, Output::pipe));
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    // Counts the lines that end with the race's result text, whatever stamp or indentation comes
    // before it.
    auto sold = [](const procrun::Result &run) {
        return std::count_if(run.lines.begin(), run.lines.end(), [](const auto &line) {
            return line.text.ends_with("One agent sold 1000 tickets");
        });
    };
    EXPECT_EQ(sold(piped), 2) << "the first run shown, the others not";
    EXPECT_EQ(starting(piped, "over 3 runs:").size(), 1u);
    EXPECT_EQ(starting(piped, "Tickets left over: ").size(), 1u);
    EXPECT_EQ(starting(piped, "run 2 of 3").size(), 0u) << "no progress through a pipe";

    // On a terminal, Ctrl-C during the runs: what the completed runs showed, then status 130.
    auto options = tour({"--runs", "1000", "boxoffice-race"});
    pid_t tour_pid = 0;
    bool progress = false;
    // Every output line records the id that is later passed to kill.
    options.on_line = [&](const procrun::Line &, pid_t pgid) { tour_pid = pgid; };
    options.on_prompt = [&](const std::string &partial) -> std::string {
        // The progress line is written over in place: "\r  run 4 of 1000".
        std::size_t at = partial.rfind("run ");
        if (at != std::string::npos && partial.find(" of 1000", at) != std::string::npos &&
            std::atoi(partial.c_str() + at + 4) >= 4 && !progress) {
            progress = true;
            kill(tour_pid, SIGINT);
        }
        return "";
    };
    auto cut = procrun::run(options);
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(cut.exit_code, 130);
    EXPECT_TRUE(progress) << "a line of progress on a terminal";
    auto tallied = starting(cut, "over ");
    static const std::regex over(R"(over (\d+) runs:)");
    std::smatch m;
    ASSERT_EQ(tallied.size(), 1u);
    ASSERT_TRUE(std::regex_match(tallied[0], m, over)) << tallied[0];
    // The tally must cover at least three runs and fewer than the thousand asked for.
    EXPECT_GE(std::stoi(m[1]), 3);
    EXPECT_LT(std::stoi(m[1]), 1000);
    EXPECT_EQ(starting(cut, "interrupted: the tour was ended").size(), 1u);
    // No process started by the tour may still be alive after the tour exits.
    EXPECT_TRUE(procrun::started_by(tour_pid).empty());
}

// Parameterised over the signal sent to the tour while it shows a program.
class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsTheProgramShownAndThenTheTourWith128PlusIt) {
    auto options = tour({"junction", "boxoffice-sem"});
    bool sent = false;
    options.on_line = [&](const procrun::Line &line, pid_t pgid) {
        // Sent at the first line containing "INTEND". sent becomes true only if kill succeeds, so
        // a failed kill is tried again on the next such line.
        if (line.text.find("INTEND") != std::string::npos && !sent)
            sent = kill(pgid, GetParam()) == 0; // Ctrl-C, a kill, or the terminal closing
    };
    auto run = procrun::run(options);
    // For example, 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(run.exit_code, 128 + GetParam());
    EXPECT_LT(run.exited_at, 3.0) << "junction would have taken seven seconds";
    // boxoffice-sem, the program after junction, must never be shown.
    EXPECT_EQ(count(run.texts(), "== boxoffice-sem =="), 0);
    EXPECT_TRUE(procrun::started_by(run.pid).empty()) << "a program the tour started is alive";
}

INSTANTIATE_TEST_SUITE_P(CtrlCTermAndHangUp, EndingSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP));

// Scripts print values that the tour cannot judge as usual, and the quiz must still reach its
// score.
TEST(ChangedPrograms, OddNumbersRealTimeSignalsAndSilenceAreJudgedAndTheQuizGoesOn) {
    StandIns changed("tour-odd-numbers");
    // Twenty digits is more than a 64-bit integer holds. The judgement must still quote the number
    // as printed.
    changed.script("boxoffice-sem", "echo 'The left ticket is 99999999999999999999'");
    changed.script("dartpi-serial", "echo 'The estimated PI is 3.1 in 1000000 times'\n"
                                    "echo 'The estimated PI is 3.1 in 4000000 times'\n"
                                    "echo 'The time taken in total: . seconds'");
    changed.script("dartpi-threads", "echo 'The estimated PI is 3.1 in 4000000 times'\n"
                                     "echo 'The estimated PI is 3.1 in 1000000 times'\n"
                                     "echo 'The time taken in total: 0.5 seconds'");
    // The script signals itself with a real-time signal. Stderr must give it by number, as
    // SIGRTMIN + 3 evaluates here.
    changed.script("boxoffice-mutex", "kill -s RTMIN+3 $$"); // shows nothing, and no short name
    // Six answers, read in order from piped input, for the four programs' questions.
    std::string answers = "0\ny\nn\nb\n3\n3\n";
    auto options = changed.tour_of(
        {"--quiz", "boxoffice-sem", "dartpi-serial", "dartpi-threads", "boxoffice-mutex"},
        Output::pipe);
    options.input = &answers;
    auto run = procrun::run(options);
    // A program ended by a signal makes the whole tour exit with 1.
    EXPECT_EQ(run.exit_code, 1) << "boxoffice-mutex failed";
    EXPECT_NE(run.err.find("boxoffice-mutex: ended by signal " + std::to_string(SIGRTMIN + 3)),
              std::string::npos)
        << run.err;
    auto lines = run.texts();
    // The wrong answer is shown next to the number the program printed.
    EXPECT_TRUE(has_line(lines, "  wrong: you said 0; the last line says 99999999999999999999 .*"));
    // Judged: the tickets, the serial order, the threads' order; not: a total of ". seconds"
    // to compare with, threads running where a script ran none, a program that printed nothing.
    EXPECT_EQ(count(lines, "Predictions: 2 of 3 right, 0 not answered, 3 not judged"), 1);
}

// Control bytes and invalid text are shown escaped, and the trace still holds every line when the
// tour is cut short.
TEST(ChangedPrograms, WhatTheyPrintIsShownNotObeyedAndTheTraceHoldsItAllWhenCutShort) {
    StandIns changed("tour-odd-lines");
    // printf emits a NUL byte, a terminal escape sequence ending in BEL, and two bytes that are
    // not valid UTF-8, one line each.
    changed.script("boxoffice-sem",
                   "printf 'nul\\000byte\\n\\033]0;retitled\\007\\n\\377\\376 not text\\n'");
    // The script prints one line and then sleeps. The on_line handler below interrupts the tour as
    // soon as that line arrives.
    changed.script("boxoffice-mutex", "echo 'One ticket sold'; sleep 30");
    std::string path = (changed.dir() / "trace.json").string();
    auto options = changed.tour_of({"--trace", path, "boxoffice-sem", "boxoffice-mutex"});
    options.on_line = [&](const procrun::Line &line, pid_t pgid) {
        if (line.text.find("One ticket sold") != std::string::npos)
            kill(pgid, SIGINT);
    };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 130);
    auto lines = run.texts();
    // On the terminal, a NUL is shown as "^@" instead of being written out.
    EXPECT_TRUE(has_line(lines, R"( +\+\d\.\d\ds  nul\^@byte)"));
    // The escape sequence is shown with ESC as "^[" and BEL as "^G", so the terminal does not act
    // on it.
    EXPECT_TRUE(has_line(lines, R"( +\+\d\.\d\ds  \^\[\]0;retitled\^G)"));
    std::ifstream file(path);
    auto trace = nlohmann::json::parse(file); // throws, and fails the test, if not valid JSON
    std::vector<std::string> printed;
    for (const auto &event : trace.at("traceEvents"))
        if (event.at("ph") == "i")
            printed.push_back(event.at("name"));
    // The trace keeps the raw bytes, and invalid bytes become U+FFFD. The length 8 is needed
    // because a plain literal would end at the embedded NUL.
    EXPECT_EQ(printed, (std::vector<std::string>{std::string("nul\0byte", 8), "\033]0;retitled\a",
                                                 "\uFFFD\uFFFD not text", "One ticket sold"}))
        << "the line of the program cut short too";
}

TEST(ChangedPrograms, StampsNeverGoBackAndASilentProgramIsWaitedForThenTimedOut) {
    StandIns changed("tour-slow");
    // The script itself returns at once, while its background child prints "late" 0.3 s later.
    changed.script("boxoffice-sem", "(sleep 0.3; echo late) & echo early"); // returns at once
    // exec makes sleep the program's own process, so there is nothing to print until the timeout.
    changed.script("boxoffice-mutex", "echo started; exec sleep 100");
    auto run =
        procrun::run(changed.tour_of({"--timeout", "11", "boxoffice-sem", "boxoffice-mutex"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "concurrency-tour: boxoffice-mutex: timed out\n");
    // Within each program's block, the stamps must never decrease, even with a background writer.
    for (const auto &stamps : stamps_by_program(run.texts()))
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    auto lines = run.texts();
    // The exit status is stamped at 0.3x or 0.4x s, which is after the late line arrives.
    EXPECT_TRUE(has_line(lines, R"( +\+0\.[34]\ds  exit status 0)")) << "after the late line";
    // At ten silent seconds, the tour says it is still waiting and when it will stop the program.
    EXPECT_TRUE(has_line(lines, R"( +\+10\.\d\ds  \[still waiting: boxoffice-mutex has printed )"
                                R"(nothing for 10 s; the tour ends it at 11 s\])"));
    EXPECT_TRUE(has_line(lines, R"( +\+11\.\d\ds  timed out after 11 s)"));
}

// seq prints a million lines through the tour, and the tour's memory must stay small.
TEST(ChangedPrograms, AMillionLinesAreShownWithoutHoldingThemAll) {
    StandIns changed("tour-many-lines");
    changed.script("boxoffice-sem", "exec seq 1000000");
    auto options = changed.tour_of({"boxoffice-sem"}, Output::pipe);
    // Together with lines_not_kept below, every line is still counted toward the total.
    options.keep_lines = 4;
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GT(run.lines.size() + run.lines_not_kept, 1000000u) << "every line shown";
    // max_rss_kb must stay under 64 MiB, far below what a million lines kept in memory would take.
    EXPECT_LT(run.max_rss_kb, 64 * 1024) << "kilobytes at most";
}

TEST(ChangedPrograms, ManyRunsOfAProgramPrintingManyLinesKeepWhatTheyShowedNotTheirLines) {
    StandIns changed("tour-many-runs");
    // Each run prints 10001 lines, and only the last one is judged.
    changed.script("boxoffice-sem", "seq 10000; echo 'The left ticket is 0'");
    auto options = changed.tour_of({"--runs", "200", "boxoffice-sem"}, Output::pipe);
    // AddressSanitizer holds freed memory back; what is measured is what the tour keeps.
    const char *asan = getenv("ASAN_OPTIONS");
    // The setting is appended to any ASAN_OPTIONS already set. Without a sanitizer, it has no
    // effect on the measurement.
    options.env.emplace_back("ASAN_OPTIONS",
                             std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0");
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The tally of "0" left over must cover all 200 runs.
    EXPECT_TRUE(has_line(run.texts(), R"(    .*: 0 in 200 of 200 runs, certain in these runs)"));
    // As with the million lines, memory must not grow with the sum of every run's output.
    EXPECT_LT(run.max_rss_kb, 64 * 1024) << "kilobytes at most; every run's lines took 190 MB";
}

} // namespace

namespace {} // namespace

namespace {

// On a terminal: --step pauses before each program, a malformed answer is asked again, and the
// final score counts the answers.
TEST(Quiz, AStudentAtATerminalIsAskedAgainJudgedAndScored) {
    // Enter for --step before each program; for the tickets a wrong kind of answer, then the right
    // one; a wrong prediction for spawn-nowait's return, and its second question left empty.
    std::vector<std::string> typed = {"\n", "x\n", "0\n", "\n", "n\n", "\n", "c\n"};
    size_t next = 0;
    auto options = tour({"--quiz", "--step", "boxoffice-mutex", "spawn-nowait"});
    options.on_prompt = [&](const std::string &partial) -> std::string {
        // A prompt may arrive in pieces: answer only the whole of it.
        bool asks = partial == "  > " || partial == "Press Enter to run boxoffice-mutex" ||
                    partial == "Press Enter to run spawn-nowait";
        return asks && next < typed.size() ? typed[next++] : "";
    };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // All seven typed strings must have been used.
    EXPECT_EQ(next, typed.size());
    auto lines = run.texts();
    EXPECT_EQ(count(lines, "Press Enter to run boxoffice-mutex"), 1);
    EXPECT_EQ(count(lines, "  ? How many tickets will be left at the end?"), 1);
    EXPECT_EQ(count(lines, "  ? Will the program return before its child has ended? (y/n)"), 1);
    // The rejected "x" is echoed once, followed by one request for a whole number.
    EXPECT_EQ(count(lines, "  > x"), 1);
    EXPECT_EQ(starting(run, "please answer with a whole number").size(), 1u);
    auto right = starting(run, "right: "), wrong = starting(run, "wrong: "),
         unanswered = starting(run, "not answered: ");
    ASSERT_EQ(right.size(), 2u);
    // A starts-with test, as in starting().
    EXPECT_EQ(right[0].rfind("right: the last line says 0 left, after 2 sales", 0), 0u);
    ASSERT_EQ(wrong.size(), 1u);
    // The wrong y/n answer is judged against the stamps of the parent's return and the child's
    // end.
    EXPECT_TRUE(has_line(wrong, R"(wrong: you said n; the program returned at \+0\.\d\ds and its )"
                                R"(child ended at \+3\.\d\ds: .*)"))
        << wrong[0];
    EXPECT_EQ(unanswered.size(), 1u);
    EXPECT_TRUE(has_line(right, "right: while the child slept 3.0 s, the parent had already "
                                "ended: .*"))
        << "the kernel's view of spawn-nowait";
    // Four predictions in all: two right, one wrong and one left empty.
    EXPECT_EQ(count(lines, "Predictions: 2 of 4 right, 1 not answered, 0 not judged"), 1);
}

TEST(Quiz, AnswersPipedInAreShownAsTypedAndTheEndOfInputLeavesTheRestUnanswered) {
    // After two answers the input ends, so the remaining question gets no answer.
    std::string answers = "0\nmaybe\n"; // then nothing: the third question meets the end
    auto options = tour({"--quiz", "boxoffice-sem", "spawn-nowait"}, Output::pipe);
    options.input = &answers;
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto lines = run.texts();
    EXPECT_EQ(count(lines, "  > 0"), 1);
    EXPECT_EQ(count(lines, "  > maybe"), 1) << "a line of the wrong kind, shown as typed";
    // With input from a pipe, a malformed answer is not asked again.
    EXPECT_EQ(starting(run, "please answer").size(), 0u) << "nobody is there to answer again";
    // Three predictions are left unanswered: "maybe", which was malformed, and the two that met
    // the end of input.
    EXPECT_EQ(starting(run, "not answered: ").size(), 3u);
    EXPECT_EQ(count(lines, "Predictions: 1 of 4 right, 3 not answered, 0 not judged"), 1);
}

TEST(Quiz, ThreadsAreComparedWithSerialOnlyWhenItRanFirst) {
    for (bool serial_first : {true, false}) {
        // Four answers when dartpi-serial runs first, two when dartpi-threads runs alone.
        std::string answers = serial_first ? "y\ny\nb\n2\n" : "y\n2\n";
        auto options = tour({"--quiz", "dartpi-threads"}, Output::pipe);
        // end() - 1 points at "dartpi-threads", so dartpi-serial is inserted just before it and
        // runs first.
        if (serial_first)
            options.argv.insert(options.argv.end() - 1, "dartpi-serial");
        options.input = &answers;
        auto run = procrun::run(options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        static const std::regex compared(R"((right:|wrong: you said b;) processor time \d+\.\d{3} )"
                                         R"(s against dartpi-serial's \d+\.\d{3} s: .*)");
        // starting(run, "") gives every line with its indentation stripped.
        auto judgements = starting(run, "");
        EXPECT_EQ(std::count_if(judgements.begin(), judgements.end(),
                                [](const auto &text) { return std::regex_match(text, compared); }),
                  serial_first ? 1 : 0);
        // Every question asked, judged or not (how many ran at once may not be).
        std::smatch score;
        std::string predictions = starting(run, "Predictions: ").at(0);
        ASSERT_TRUE(std::regex_match(predictions, score,
                                     std::regex(R"(.* of (\d) right, .*, (\d) not judged)")));
        // The capture after " of " is the number of predictions judged. For "Predictions: 2 of 3
        // right, 0 not answered, 1 not judged", that is 3 + 1 = 4.
        EXPECT_EQ(std::stoi(score[1]) + std::stoi(score[2]), serial_first ? 4 : 2) << predictions;
        // Judged by the kernel's view: how many of the threads were on a CPU at once, where
        // the readings tell.
        EXPECT_TRUE(has_line(starting(run, ""),
                             R"((right:|wrong: you said 2;) the kernel had at most [12] of them )"
                             R"(on a CPU at once: .*|not judged: the readings show 1 to 2 .*)"));
    }
}

TEST(Quiz, CtrlCAtAQuestionEndsTheTourThereWithoutAScore) {
    // The first program runs and is judged; Ctrl-C comes at the second one's question.
    auto options = tour({"--quiz", "boxoffice-mutex", "boxoffice-sem"});
    pid_t tour_pid = 0;
    int prompts = 0;
    options.on_line = [&](const procrun::Line &, pid_t pgid) { tour_pid = pgid; };
    options.on_prompt = [&](const std::string &partial) -> std::string {
        // Only the answer prompt counts toward the prompt total.
        if (partial != "  > ")
            return "";
        // The first prompt gets an answer. The second sends SIGINT to the tour and types nothing.
        if (++prompts == 1)
            return "0\n";
        kill(tour_pid, SIGINT);
        return "";
    };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 130);
    EXPECT_EQ(prompts, 2);
    auto lines = run.texts();
    // Only stamped lines end in "s  One ticket sold". Two of them come from boxoffice-mutex alone.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto &text) { return text.ends_with("s  One ticket sold"); }),
              2)
        << "boxoffice-mutex ran, boxoffice-sem never did";
    EXPECT_EQ(starting(run, "right: ").size(), 1u);
    EXPECT_EQ(starting(run, "interrupted: the tour was ended").size(), 1u);
    // No score is given when the tour is interrupted.
    EXPECT_EQ(starting(run, "Predictions:").size(), 0u);
    // The interrupt must end the tour within five seconds of its start.
    EXPECT_LT(run.exited_at, 5.0);
}

TEST(Quiz, KeysPressedDuringARunAnswerNothing) {
    // A 7 and Enter typed while boxoffice-mutex runs; then 0 and 98 at the questions.
    auto options = tour({"--quiz", "boxoffice-mutex", "spawn-count"});
    std::vector<std::string> answers = {"0\n", "98\n"};
    size_t next = 0;
    // "7\n" is typed right after the output line, while the program is still running. It must be
    // discarded, not taken as the next answer.
    options.type_after_line = [](const procrun::Line &line) {
        return line.text.find("One ticket sold") != std::string::npos ? "7\n" : "";
    };
    options.on_prompt = [&](const std::string &partial) -> std::string {
        return partial == "  > " && next < answers.size() ? answers[next++] : "";
    };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Both real answers are judged right, so the stray 7 answered nothing.
    EXPECT_EQ(count(run.texts(), "Predictions: 2 of 2 right, 0 not answered, 0 not judged"), 1);
}

TEST(Quiz, ProseIsWrappedAtWordsToTheTerminalAndKeptWholeThroughAPipe) {
    // The setting, as the lines from its first word to the blank line after it.
    std::string none;
    std::map<Output, std::vector<std::string>> setting;
    for (Output output : {Output::terminal, Output::pipe}) {
        auto options = tour({"--quiz", "boxoffice-sem"}, output);
        options.input = &none;
        auto lines = procrun::run(options).texts();
        // The setting starts just after the heading and runs to the first blank line.
        auto first = std::find(lines.begin(), lines.end(), "== boxoffice-sem ==") + 1;
        setting[output].assign(first, std::find(first, lines.end(), ""));
        for (const auto &text : lines)
            EXPECT_TRUE(output == Output::pipe || text.size() <= 100u) << "too wide: " << text;
    }
    // Through a pipe, the whole setting is one line, longer than any terminal row.
    ASSERT_EQ(setting[Output::pipe].size(), 1u) << "one whole line through a pipe";
    EXPECT_GT(setting[Output::pipe][0].size(), 100u);
    ASSERT_GT(setting[Output::terminal].size(), 1u);
    std::string joined;
    for (const auto &text : setting[Output::terminal])
        joined += (joined.empty() ? "" : " ") + text;
    EXPECT_EQ(joined, setting[Output::pipe][0]) << "broken only where a space was";
}

TEST(Tour, AProgramThatFailsMakesTheStatus1AndIsNamed) {
    StandIns failing("tour-failing");
    // One script exits with status 3 after printing, and the other kills itself with SIGSEGV.
    failing.script("boxoffice-sem", "echo One ticket sold\nexit 3");
    failing.script("boxoffice-mutex", "kill -SEGV $$");
    auto run = procrun::run(failing.tour_of({"boxoffice-sem", "boxoffice-mutex"}));
    EXPECT_EQ(run.exit_code, 1);
    // Each failure gets its own line, in the order the programs ran, and the tour exits with 1.
    EXPECT_EQ(run.err, "concurrency-tour: boxoffice-sem: exited with status 3\n"
                       "concurrency-tour: boxoffice-mutex: ended by signal SEGV\n");
}

TEST(Tour, FailedRunsAreCountedApartAndJudgeNothing) {
    StandIns failing("tour-failed-runs");
    // Every other run fails, and what it printed would say otherwise.
    failing.script("boxoffice-sem",
                   "n=$(cat '" + (failing.dir() / "count").string() +
                       "' 2>/dev/null || echo 0); n=$((n + 1))\n"
                       "echo $n > '" +
                       (failing.dir() / "count").string() +
                       "'\n"
                       "[ $((n % 2)) = 0 ] && { echo 'The left ticket is 1'; exit 1; }\n"
                       "echo 'The left ticket is 0'");
    // A program that always fails: its printed "1" must not be judged.
    failing.script("boxoffice-mutex", "echo 'The left ticket is 1'; exit 1");
    std::string answers = "0\n1\n";
    auto options = failing.tour_of({"--quiz", "--runs", "4", "boxoffice-sem"}, Output::pipe);
    options.input = &answers;
    auto quiz = procrun::run(options);
    EXPECT_EQ(quiz.exit_code, 1);
    // Only the two runs that succeeded are judged, and the failed ones are counted separately.
    EXPECT_TRUE(has_line(quiz.texts(), R"(  right in 2 of 2 runs: .* \(2 of 4 runs failed: they )"
                                       R"(show nothing\))"));
    auto tallied = procrun::run(failing.tour_of({"--runs", "4", "boxoffice-sem"}, Output::pipe));
    EXPECT_TRUE(has_line(tallied.texts(),
                         "    2 of 4 runs failed: they show nothing, and are not counted below"));
    EXPECT_TRUE(has_line(tallied.texts(), R"(    .*: 0 in 2 of 2 runs, certain in these runs)"));

    // options is reused with the same answers string for a single failing program.
    options = failing.tour_of({"--quiz", "boxoffice-mutex"}, Output::pipe);
    options.input = &answers;
    auto alone = procrun::run(options);
    EXPECT_TRUE(has_line(alone.texts(), "  not judged: the run failed"));
    // A failed run is not judged, so the score is 0 of 0.
    EXPECT_TRUE(has_line(alone.texts(), "Predictions: 0 of 0 right, 0 not answered, 1 not judged"));
}

// A note is said only when the run showed what it says: what to watch tells of the program as
// written, and a changed one that shows otherwise is said to, right after it ran.
struct Unlike {
    // name is used for the folder and the test's name, program is the program the script replaces,
    // and script is the script's body.
    const char *name, *program, *script;
    std::string said;     // a note of the run, or "" for none
    std::string not_said; // a note the run does not bear out
};

class NotesOfChangedPrograms : public testing::TestWithParam<Unlike> {};

TEST_P(NotesOfChangedPrograms, AreSaidOnlyWhenTheRunShowedThem) {
    StandIns changed(std::string("tour-unlike-") + GetParam().name);
    changed.script(GetParam().program, GetParam().script);
    auto run = procrun::run(changed.tour_of({GetParam().program}, Output::pipe));
    // Stamped lines start with "+" once the indentation is gone, and tour notes are among them.
    auto notes = starting(run, "+");
    auto said = [&](const std::string &note) {
        return std::any_of(notes.begin(), notes.end(), [&](const std::string &text) {
            // A note appears as "  [" followed by its text, after the stamp.
            return text.find("  [" + note) != std::string::npos;
        });
    };
    // An empty field means that side is not checked.
    if (!GetParam().said.empty()) {
        EXPECT_TRUE(said(GetParam().said)) << run.texts().size() << " lines; " << run.err;
    }
    if (!GetParam().not_said.empty()) {
        EXPECT_FALSE(said(GetParam().not_said));
    }
}

// Three cars AT the fork at once, a stock printed below zero, a program as written that must draw
// no "unlike" note, and a parent that waits for its child, so no early-return note.
INSTANTIATE_TEST_SUITE_P(
    Each, NotesOfChangedPrograms,
    testing::Values(
        Unlike{"junction_of_three", "junction",
               "for car in 1 2 3; do echo \"($car) I am AT the fork\"; done; sleep 0.1\n"
               "for car in 1 2 3; do echo \"($car) I have PASSED the fork\"; done",
               "unlike what to watch says, in this run at most 3 cars were AT the fork at once",
               ""},
        Unlike{"stock_below_zero", "boxoffice-sem",
               "echo 'One ticket sold'; echo 'One ticket sold'; echo 'The left ticket is -5'",
               "unlike what to watch says, in this run the last line says -5 left", ""},
        Unlike{"as_written", "boxoffice-sem",
               "echo 'One ticket sold'; echo 'One ticket sold'; echo 'The left ticket is 0'", "",
               "unlike what to watch says"},
        Unlike{"parent_that_waits", "spawn-nowait", "sleep 0.2 & wait; echo parent", "",
               "the program (the parent) has returned"}),
    [](const testing::TestParamInfo<Unlike> &unlike) { return std::string(unlike.param.name); });

TEST(ChangedPrograms, TheParentsReturnIsToldAfterWhatItPrinted) {
    StandIns changed("tour-note-order");
    // Its lines come through its terminal a moment after it wrote them, its end at once.
    changed.script("spawn-nowait", "exec " CD_HELPER_DIR "/thread_states nowait");
    // Repeated five times because the order depends on timing, and a single run could pass by
    // chance.
    for (int run = 0; run < 5; run++) {
        auto tour = procrun::run(changed.tour_of({"spawn-nowait"}, Output::pipe));
        auto lines = tour.texts();
        auto note = std::find_if(lines.begin(), lines.end(), [](const std::string &text) {
            return text.find("[the program (the parent) has returned") != std::string::npos;
        });
        auto last_world = std::find_if(lines.rbegin(), lines.rend(), [](const std::string &text) {
            return text.find("  world") != std::string::npos;
        });
        ASSERT_NE(note, lines.end()) << tour.err;
        ASSERT_NE(last_world, lines.rend());
        // rend() - last_world - 1 turns the reverse iterator into a forward index. With 10 lines
        // and the last "world" at index 6, it is 10 - 3 - 1 = 6. The note must come later.
        EXPECT_GT(note - lines.begin(), lines.rend() - last_world - 1) << "run " << run;
    }
}

TEST(ChangedPrograms, EveryChildIsCountedOrWhatTheReadingsMissedMakesTheCountTheLeast) {
    StandIns changed("tour-short-children");
    // Forty children that each end in a moment: the switches the kernel recorded count each (with
    // the shell and seq's, 42); read from /proc alone, some end between two readings, unseen, but
    // the program's own usage, reaped, counts them all.
    changed.script("spawn-count", "for i in $(seq 40); do /bin/true; done");
    auto run = procrun::run(changed.tour_of({"spawn-count"}, Output::pipe));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Either the exact count, or the "at least" wording used when readings missed some.
    EXPECT_TRUE(has_line(run.texts(), R"(  42 processes on \d+ CPUs?: .*)") ||
                has_line(run.texts(), R"(  at least \d+ processes.* on \d+ CPUs?: .*)"));
    // A child reported with 0.0 ms on a CPU would be one that ran but was not counted.
    EXPECT_FALSE(has_line(run.texts(), R"(.*\b0\.0 ms on a CPU.*)"))
        << "children that ran, not counted";
}

TEST(ChangedPrograms, AChildEndsWhenTheKernelSaysSoAndWhatIsLeftAtTheEndIsEndedAndSaid) {
    StandIns changed("tour-quiet-children");
    // The child closes its output at once, then lives on a second.
    changed.script("spawn-nowait", "echo parent; (exec 0<&- 1>&- 2>&-; sleep 1) &");
    std::string answers = "y\n";
    auto options = changed.tour_of({"--quiz", "spawn-nowait"}, Output::pipe);
    options.input = &answers;
    auto quiet = procrun::run(options);
    auto noted = starting(quiet, "+");
    auto ended = std::find_if(noted.begin(), noted.end(), [](const std::string &text) {
        return text.find("[the child has ended too]") != std::string::npos;
    });
    ASSERT_NE(ended, noted.end()) << quiet.err;
    // substr(1) drops the "+", and stod stops at "s". For "+1.02s  [...", it reads 1.02, which
    // must be at least 0.9.
    EXPECT_GE(std::stod(ended->substr(1)), 0.9) << *ended;
    EXPECT_TRUE(has_line(quiet.texts(), "  right: the program returned at .*"));

    // One that leaves the session lives on past the run's time: ended then, and said so. (Its
    // parent stays a moment, for the readings to find it as its child: an orphan is known as the
    // program's only while it stays in the session.)
    changed.script("spawn-nowait", "setsid sleep 25 </dev/null >/dev/null 2>&1 & sleep 0.3");
    auto leaving = changed.tour_of({"--timeout", "1", "spawn-nowait"}, Output::pipe);
    pid_t tour_pid = 0;
    leaving.on_line = [&](const procrun::Line &, pid_t pgid) { tour_pid = pgid; };
    auto left = procrun::run(leaving);
    // At the one-second timeout, the tour ends the leftover process and says how many it ended.
    EXPECT_TRUE(has_line(starting(left, "+"),
                         R"(\+1\.\d\ds  \[the tour ended 1 process the program left running\])"))
        << left.err;
    EXPECT_TRUE(procrun::started_by(tour_pid).empty()) << "the sleep outlived the tour";
}

TEST(Tour, ATraceThatCannotBeWrittenStopsTheTourBeforeItStarts) {
    auto run = procrun::run(tour({"--trace", "/nonexistent/trace.json", "junction"}));
    EXPECT_EQ(run.exit_code, 1);
    // The tour gives the system's error text for the path and runs nothing.
    EXPECT_EQ(run.err, "concurrency-tour: /nonexistent/trace.json: No such file or directory\n");
    EXPECT_LT(run.exited_at, 1.0) << "junction would have taken seven seconds";
}

// Without /proc (a mount namespace with an empty one over it): the tour finds its programs by the
// path it was started by, and shows what it can, saying what it could not read.
class WithoutProc : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WithoutProc, TheTourRunsAndSaysWhatItCouldNotRead) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's runtime reads its options and checks for leaks through "
                    "/proc: a tour built with it cannot run without";
#endif
    auto options = tour(GetParam(), Output::pipe);
    // unshare -r maps the user to root and -m gives a mount namespace. A failed mount exits with
    // 99, and otherwise sh execs the tour with its arguments.
    options.prefix = {"unshare", "-rm", "sh", "-c",
                      "mount -t tmpfs none /proc || exit 99; exec \"$0\" \"$@\""};
    auto run = procrun::run(options);
    // Both 99 and a message from unshare mean the namespace could not be made here, so the test is
    // skipped instead of failed.
    if (run.exit_code == 99 || run.err.find("unshare: ") == 0)
        GTEST_SKIP() << "no mount namespace here: " << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // No message from an unhandled exception ending the process may reach stderr.
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
    // Only the program run has output to check: its own line, and a note that the kernel's view
    // could not be read.
    if (GetParam().back() == "spawn-words") {
        EXPECT_TRUE(has_line(run.texts(), R"( +\+\d\.\d\ds  hello)"));
        EXPECT_TRUE(has_line(run.texts(), R"(  \[the kernel's view: could not read .*\])"));
    }
}

INSTANTIATE_TEST_SUITE_P(HelpListOrARun, WithoutProc,
                         testing::Values(std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"--list"},
                                         std::vector<std::string>{"spawn-words"}),
                         [](const testing::TestParamInfo<std::vector<std::string>> &args) {
                             // The text after the last '-' names each case: "--help" gives "help",
                             // "--list" gives "list", and "spawn-words" gives "words".
                             return args.param.back().substr(args.param.back().rfind('-') + 1);
                         });

TEST(Tour, ATraceAndAPageIntoTheSameFileAreRefusedBeforeTheTourStarts) {
    // The process id keeps this file apart from another test run's file.
    std::string path = testing::TempDir() + "same-" + std::to_string(getpid()) + ".out";
    // The same name, and the same file by another.
    for (const std::string &other :
         {path, testing::TempDir() + "./" + path.substr(path.rfind('/') + 1)}) {
        auto run = procrun::run(tour({"--trace", path, "--html", other, "junction"}));
        EXPECT_EQ(run.exit_code, 2);
        // The message quotes the second name exactly as it was given.
        EXPECT_EQ(run.err,
                  "concurrency-tour: --trace and --html name the same file: " + other + "\n");
        EXPECT_LT(run.exited_at, 1.0) << "junction would have taken seven seconds";
    }
    // std::remove's result is ignored, since the refused tour may never have created the file.
    std::remove(path.c_str());
}

} // namespace

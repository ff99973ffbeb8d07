// concurrency-tour watch: any command, its lines as they come, then what the kernel saw each of
// its threads and processes do, and the command's own exit status.
#include "programs.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <unistd.h>

using namespace cdtest;
namespace fs = std::filesystem;

namespace {

const std::string kHelper = std::string(CD_HELPER_DIR) + "/thread_states";

procrun::Options watch(std::vector<std::string> args, Output output = Output::pipe,
                       double timeout = 30) {
    auto options = program("concurrency-tour", output, timeout);
    options.argv.emplace_back("watch");
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env.emplace_back("NO_COLOR", "1");
    return options;
}

// The rows of the timeline by name ("spinner (4712)" is "spinner"), in order.
std::vector<std::string> rows(const procrun::Result &run) {
    static const std::regex row(R"(  (\S.*?) \(\d+\) +\|.*\|)");
    std::vector<std::string> found;
    for (const std::string &text : run.texts()) {
        std::smatch m;
        if (std::regex_match(text, m, row))
            found.push_back(m[1]);
    }
    return found;
}

// Seconds each thread of the trace spent in each state, by the thread's name without its id.
std::map<std::string, std::map<std::string, double>> traced(const std::string &path) {
    std::ifstream file(path);
    auto trace = nlohmann::json::parse(file);
    std::map<long, std::string> names;
    std::map<std::string, std::map<std::string, double>> spent;
    for (const auto &event : trace.at("traceEvents")) {
        if (event.at("ph") == "M" && event.at("name") == "thread_name") {
            std::string name = event.at("args").at("name");
            names[event.at("tid").get<long>()] = name.substr(0, name.rfind(" ("));
        }
    }
    for (const auto &event : trace.at("traceEvents")) {
        if (event.at("ph") == "X") {
            spent[names[event.at("tid").get<long>()]][event.at("name")] +=
                event.at("dur").get<double>() / 1e6;
        }
    }
    return spent;
}

bool has(const procrun::Result &run, const std::string &pattern) {
    const std::regex format(pattern);
    for (const std::string &text : run.texts())
        if (std::regex_match(text, format))
            return true;
    return false;
}

TEST(Watch, NamedThreadsAreDrawnInWhatTheyDid) {
    std::string path = testing::TempDir() + "watch-named-" + std::to_string(getpid()) + ".json";
    auto run = procrun::run(watch({"--trace", path, kHelper, "named"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(rows(run), (std::vector<std::string>{"thread_states", "spinner", "sleeper", "locked",
                                                   "reader"}));
    // (On a busy machine, an id another program took and gave back makes it the least there were;
    // under a sanitizer, the tour's readings come late.)
    EXPECT_TRUE(
        has(run, R"(  (at least )?\d+ threads[^:]* on \d CPUs?: at most \d running at once; .*)"));
    auto spent = traced(path);
    // Each did one thing for 0.6 s; the tests run side by side, so the spinner may wait its turn.
    EXPECT_GT(spent["spinner"]["running"], 0.2);
    EXPECT_GT(spent["sleeper"]["sleeping"], 0.5);
    EXPECT_GT(spent["locked"]["blocked"], 0.5);
    EXPECT_GT(spent["reader"]["in I/O"], 0.5);
    fs::remove(path);
}

TEST(Watch, APipelineIsDrawnAsItsProcessesAndARowTakesTheNameOfWhatItExecs) {
    // Long enough for a reading to find wc once it is wc: a process that execs and ends between
    // two readings is drawn by the name it had when last read (on a loaded machine, its shell's).
    auto pipeline = procrun::run(watch({"sh", "-c", "yes | head -n 30000000 | wc -l"}));
    EXPECT_EQ(pipeline.exit_code, 0) << pipeline.err;
    EXPECT_TRUE(has(pipeline, R"( +\+\d+\.\d\ds  30000000)"));
    auto names = rows(pipeline);
    for (const char *process : {"sh", "yes", "head", "wc"})
        EXPECT_EQ(std::count(names.begin(), names.end(), process), 1) << process;

    auto becomes = procrun::run(watch({kHelper, "exec"}));
    EXPECT_EQ(becomes.exit_code, 0) << becomes.err;
    EXPECT_EQ(rows(becomes), std::vector<std::string>{"sleep"});
}

// What the tour reads goes to the command: typed on a terminal (shown there once, by the
// terminal it was typed on), or through a pipe.
class Input : public testing::TestWithParam<Output> {};

TEST_P(Input, IsPassedOnToTheCommand) {
    auto options = watch({"sh", "-c", "echo ready; read answer; echo \"got $answer\""}, GetParam());
    std::string given = "hello\n";
    if (GetParam() == Output::pipe) {
        options.input = &given;
    } else {
        options.type_after_line = [&](const procrun::Line &line) {
            return line.text.find("  ready") != std::string::npos ? given : std::string();
        };
    }
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has(run, R"( +\+\d+\.\d\ds  got hello)"));
    // Typed, ours showed it; piped, it went into the command's input, and no terminal shows it.
    EXPECT_FALSE(has(run, R"( +\+\d+\.\d\ds  hello)"));
}

// Input that is not typed reaches the command byte for byte, and its end is the end: no line
// editing (a line's 4096-byte limit, erase, kill, interrupt) and no waiting for a line's end.
struct Piped {
    const char *name;
    std::string input;
    std::vector<std::string> command;
    std::string printed; // the command's one line
};

class PipedInput : public testing::TestWithParam<Piped> {};

TEST_P(PipedInput, ReachesTheCommandByteForByte) {
    auto options = watch(GetParam().command, Output::pipe, 20);
    options.input = &GetParam().input;
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has(run, R"( +\+\d+\.\d\ds  )" + GetParam().printed)) << run.texts().size();
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, PipedInput,
    testing::Values(
        Piped{"without_a_line_end", "abc", {"cat"}, "abc"},
        Piped{"a_line_of_10000_bytes", std::string(10000, 'a') + "\n", {"wc", "-c"}, "10001"},
        Piped{"erase_kill_and_interrupt",
              "\x7f\x15\x03"
              "e\n",
              {"od", "-An", "-tx1"},
              " 7f 15 03 65 0a"}),
    [](const testing::TestParamInfo<Piped> &piped) { return std::string(piped.param.name); });

INSTANTIATE_TEST_SUITE_P(TypedOrPiped, Input, testing::Values(Output::terminal, Output::pipe),
                         output_name);

struct Ending {
    const char *name;
    std::vector<std::string> command;
    int status;
    std::string err;
};

class Status : public testing::TestWithParam<Ending> {};

TEST_P(Status, IsTheCommandsOwn) {
    const Ending &ending = GetParam();
    // A file of its own: the cases run side by side, and each removes it.
    std::string denied =
        testing::TempDir() + "watch-not-executable-" + ending.name + "-" + std::to_string(getpid());
    std::ofstream(denied) << "#!/bin/sh\n";
    std::vector<std::string> command = ending.command;
    for (std::string &arg : command)
        arg = arg == "DENIED" ? denied : arg;
    auto run = procrun::run(watch(command));
    EXPECT_EQ(run.exit_code, ending.status) << run.err;
    EXPECT_NE(run.err.find(ending.err == "DENIED" ? denied + ": Permission denied" : ending.err),
              std::string::npos)
        << run.err;
    fs::remove(denied);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, Status,
    testing::Values(Ending{"zero", {"true"}, 0, ""}, Ending{"three", {"sh", "-c", "exit 3"}, 3, ""},
                    Ending{"a_signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
                    Ending{"not_executable", {"DENIED"}, 126, "DENIED"},
                    Ending{"no_such_command",
                           {"no-such-command-here"},
                           127,
                           "concurrency-tour: no-such-command-here: command not found\n"}),
    [](const testing::TestParamInfo<Ending> &ending) { return std::string(ending.param.name); });

// Its own options are checked before the command runs, and a mistake in them is a usage error.
class Usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, IsCheckedBeforeTheCommandRuns) {
    std::vector<std::string> args = GetParam();
    auto run = procrun::run(watch(args));
    EXPECT_EQ(run.exit_code, 2) << run.err;
    std::string said =
        args.empty() ? "needs a command" : args.front().substr(0, args.front().find('='));
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_TRUE(run.lines.empty()) << run.lines.front().text;
    EXPECT_LT(run.exited_at, 1.0) << "the command would have slept two seconds";
}

INSTANTIATE_TEST_SUITE_P(Watch, Usage,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--html", "-", "sleep", "2"},
                                         std::vector<std::string>{"--trace=", "sleep", "2"},
                                         std::vector<std::string>{"--timeout", "0", "sleep", "2"},
                                         std::vector<std::string>{"--timeout=86401", "sleep", "2"},
                                         std::vector<std::string>{"--runs", "3", "sleep", "2"}));

TEST(Watch, ADaemonLeftBehindIsEndedAtTheTimeoutAndWhatWasSeenIsDrawn) {
    // Its parent stays a moment, for the readings to find it as its child before it is an orphan
    // outside the session.
    auto options = watch({"--timeout", "1", "--", "sh", "-c",
                          "setsid sleep 30 </dev/null >/dev/null 2>&1 & sleep 0.3; echo started"});
    pid_t tour = 0;
    options.on_start = [&](pid_t pid) { tour = pid; };
    auto run = procrun::run(options);
    EXPECT_EQ(run.exit_code, 124) << run.err;
    // The command itself ended at once, and says so: only what it left timed out.
    EXPECT_TRUE(has(
        run,
        R"( +\+1\.\d\ds  exit status 0, then timed out after 1 s with what it started running)"));
    EXPECT_TRUE(has(run, R"( +\+1\.\d\ds  \[the tour ended 1 process the program left running\])"));
    auto names = rows(run);
    EXPECT_NE(std::find(names.begin(), names.end(), "sleep"), names.end());
    EXPECT_TRUE(procrun::started_by(tour).empty()) << "the sleep outlived the tour";
}

TEST(Watch, ACtrlCGoesToTheCommandAndTwoWithinASecondEndAllOfIt) {
    auto options =
        watch({"sh", "-c", "trap 'echo got INT' INT; echo ready; sleep 20 & wait; sleep 20"});
    int sent = 0;
    static const std::regex ready(R"( +\+\d+\.\d\ds  ready)");
    options.on_line = [&](const procrun::Line &line, pid_t tour) {
        if (std::regex_match(line.text, ready) && sent == 0) {
            kill(tour, SIGINT); // a Ctrl-C typed: the tour's terminal signals the tour
            sent = 1;
        } else if (line.text.find("  got INT") != std::string::npos && sent == 1) {
            kill(tour, SIGINT);
            kill(tour, SIGINT);
            sent = 3;
        }
    };
    auto run = procrun::run(options);
    EXPECT_EQ(sent, 3) << "the first Ctrl-C reached the command";
    EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
    EXPECT_TRUE(has(run, R"( +\+\d+\.\d\ds  cut short: the tour was ended \(Ctrl-C\))"));
    EXPECT_FALSE(rows(run).empty()) << "what was seen is drawn";
    EXPECT_TRUE(procrun::started_by(run.pid).empty()) << "a sleep outlived the tour";
}

TEST(Watch, ManyThreadsAreDrawnTheBusiestAndTheRestSummedOrAllOfThem) {
    // Unnamed, the threads are named by their place; even those that lived and ended between
    // two readings, on a busy machine, keep one.
    auto capped = procrun::run(watch({kHelper, "many", "40"}));
    EXPECT_EQ(capped.exit_code, 0) << capped.err;
    static const std::regex thread_row(R"(  (thread_states \(\d+\)|thread \d+ of \d+) +\|.*)");
    auto count_rows = [&](const procrun::Result &run) {
        std::vector<std::string> texts = run.texts();
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string &t) { return std::regex_match(t, thread_row); });
    };
    EXPECT_EQ(count_rows(capped), 24);
    EXPECT_TRUE(has(capped, R"(  and \d+ more threads: .* on a CPU, .* blocked)"));
    EXPECT_TRUE(has(capped, R"(  \d+ more threads +[0-9.]+ m?s .*)")) << "in the table too";

    auto all = procrun::run(watch({"--all", kHelper, "many", "40"}));
    EXPECT_GT(count_rows(all), 24);
    EXPECT_FALSE(has(all, R"(  and \d+ more threads: .*)"));
}

} // namespace

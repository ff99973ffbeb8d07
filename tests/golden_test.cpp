// The tour's output from runs kept as files (tests/golden/NAME/) stays what it was, byte for
// byte: on a terminal and through a pipe, with the quiz and --runs and without, for the ten
// programs and for stand-ins that fail, time out, print control characters or are cut short;
// the trace event for event. The clock is frozen, so the trace's moments are those of the runs.
//
// After a change meant to alter the output: CD_GOLDEN_WRITE=1 ctest -R Golden writes it anew
// from the same runs; `git diff tests/golden` then shows what changed.
#include "programs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace cdtest;
namespace fs = std::filesystem;

namespace {

struct Scenario {
    const char *name;
    std::vector<std::string> args;
    Output output;
    int status;
};

const Scenario kScenarios[] = {
    {"all", {"--trace"}, Output::pipe, 0},
    {"quiz", {"--quiz", "--trace"}, Output::pipe, 0},
    {"runs",
     {"--runs", "3", "dartpi-serial", "dartpi-threads", "boxoffice-race", "spawn-words"},
     Output::pipe,
     0},
    {"quiz-runs",
     {"--quiz", "--runs", "3", "dartpi-serial", "dartpi-threads", "junction", "boxoffice-sem"},
     Output::pipe,
     0},
    {"standins",
     {"--quiz", "--timeout", "1", "--trace", "junction", "boxoffice-sem", "boxoffice-race",
      "spawn-words"},
     Output::pipe,
     1},
    {"cut", {"--trace", "boxoffice-sem", "spawn-words", "junction"}, Output::pipe, 130},
    {"terminal",
     {"--runs", "2", "spawn-count", "boxoffice-mutex", "dartpi-serial", "dartpi-threads"},
     Output::terminal,
     0},
};

const fs::path kGolden = CD_GOLDEN_DIR;

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    return all;
}

class Golden : public testing::TestWithParam<Scenario> {};

TEST_P(Golden, TheSameRunsGiveTheSameOutputByteForByte) {
    const Scenario &scenario = GetParam();
    const char *tour = getenv("CD_GOLDEN_TOUR"); // another build of the tour, to compare
    procrun::Options options =
        frozen_at(program("tour_replay", scenario.output), "2026-01-01 00:00:00");
    options.argv = {tour != nullptr ? tour : std::string(CD_HELPER_DIR) + "/tour_replay"};
    fs::path trace = fs::path(testing::TempDir()) / (std::string(scenario.name) + ".json");
    for (const std::string &arg : scenario.args) {
        options.argv.push_back(arg);
        if (arg == "--trace")
            options.argv.push_back(trace.string());
    }
    options.env.emplace_back("CD_REPLAY_RUNS", (kGolden / scenario.name).string());
    options.env.emplace_back("TERM", "xterm");
    std::string input = slurp(kGolden / (std::string(scenario.name) + ".in"));
    if (scenario.output == Output::pipe)
        options.input = &input;
    procrun::Result run = procrun::run(options);
    EXPECT_EQ(run.exit_code, scenario.status) << run.err;

    fs::path out = kGolden / (std::string(scenario.name) + ".out");
    fs::path err = kGolden / (std::string(scenario.name) + ".err");
    fs::path traced = kGolden / (std::string(scenario.name) + ".trace.json");
    bool traces = fs::exists(trace);
    if (getenv("CD_GOLDEN_WRITE") != nullptr) {
        std::ofstream(out, std::ios::binary) << joined(run.texts());
        std::ofstream(err, std::ios::binary) << run.err;
        if (traces)
            fs::copy_file(trace, traced, fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "written anew";
    }
    EXPECT_EQ(joined(run.texts()), slurp(out));
    EXPECT_EQ(run.err, slurp(err));
    ASSERT_EQ(traces, fs::exists(traced));
    if (traces) {
        auto events = [](const fs::path &path) {
            return nlohmann::json::parse(slurp(path)).at("traceEvents");
        };
        nlohmann::json now = events(trace), before = events(traced);
        ASSERT_EQ(now.size(), before.size());
        for (std::size_t i = 0; i < now.size(); i++)
            ASSERT_EQ(now[i], before[i]) << "event " << i;
        fs::remove(trace);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario> &scenario) {
                             return test_name(scenario.param.name);
                         });

} // namespace

// What the documents show a run print is what a run prints: each transcript in the README run
// again, and each program's lines held against its manual page.
#include "programs.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using namespace cdtest;

namespace {

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// What of a tour's output stays from run to run: the headings, what each program printed, how it
// ended, the tour's notes and judgements, with every number one mark (stamps, ids and times
// vary), in any order (two processes' lines interleave as the scheduler has it). The drawing and
// its figures are left out: the scheduler draws them anew each run.
std::vector<std::string> lasting(const std::vector<std::string> &output) {
    static const std::regex kept(
        R"((== .* ==)|( +\+\d+\.\d\ds  .*)|(  (right|wrong|not judged|not answered)\b.*)|(Predictions: .*))");
    static const std::regex number(R"(\d+(\.\d+)?)");
    std::vector<std::string> found;
    for (const std::string &line : output)
        if (std::regex_match(line, kept))
            found.push_back(std::regex_replace(line, number, "N"));
    std::sort(found.begin(), found.end());
    return found;
}

struct Transcript {
    std::vector<std::string> command; // after "$ concurrency-tour"
    std::vector<std::string> output;
};

// Each block of the README that starts "$ concurrency-tour ...": the command, and what it shows.
std::vector<Transcript> transcripts() {
    std::vector<Transcript> found;
    std::vector<std::string> readme = lines_of(CD_SOURCE_DIR "/README.md");
    for (std::size_t i = 0; i + 1 < readme.size(); i++) {
        if (readme[i] != "```" || readme[i + 1].rfind("$ concurrency-tour", 0) != 0)
            continue;
        Transcript transcript;
        // Words, and one quoted argument at most (as the README's commands have).
        std::string words = readme[i + 1].substr(std::string("$ concurrency-tour").size());
        std::size_t quote = words.find('\'');
        std::istringstream plain(words.substr(0, quote));
        for (std::string word; plain >> word;)
            transcript.command.push_back(word);
        if (quote != std::string::npos)
            transcript.command.push_back(words.substr(quote + 1, words.rfind('\'') - quote - 1));
        for (i += 2; i < readme.size() && readme[i] != "```"; i++)
            transcript.output.push_back(readme[i]);
        found.push_back(transcript);
    }
    return found;
}

TEST(Readme, EachTranscriptIsWhatTheCommandPrints) {
    auto all = transcripts();
    ASSERT_GE(all.size(), 2u) << "the tour's and watch's";
    for (const Transcript &transcript : all) {
        auto options = program("concurrency-tour", Output::pipe, 30);
        options.argv.insert(options.argv.end(), transcript.command.begin(),
                            transcript.command.end());
        options.env.emplace_back("NO_COLOR", "1");
        auto run = procrun::run(options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(lasting(run.texts()), lasting(transcript.output))
            << "concurrency-tour " << transcript.command.back();
    }
}

// A manual page's OUTPUT: each line a literal (.B) or a literal with placeholders (.BI, the
// placeholders in italics), as a pattern for a line of the program's.
std::vector<std::regex> output_of(const std::string &page) {
    std::vector<std::regex> patterns;
    bool in_output = false, in_block = false;
    static const std::regex quoted(R"("([^"]*)\"|(\S+))");
    auto escaped = [](const std::string &text) {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        return std::regex_replace(text, special, R"(\$&)");
    };
    for (const std::string &line : lines_of(page)) {
        if (line.rfind(".SH", 0) == 0)
            in_output = line == ".SH OUTPUT";
        if (in_output && (line == ".nf" || line == ".fi"))
            in_block = line == ".nf";
        if (!in_block || (line.rfind(".B ", 0) != 0 && line.rfind(".BI ", 0) != 0))
            continue;
        bool italics = line.rfind(".BI ", 0) == 0;
        std::string rest = line.substr(italics ? 4 : 3), pattern;
        if (!italics) { // one bold text, its words apart
            rest.erase(std::remove(rest.begin(), rest.end(), '"'), rest.end());
            patterns.emplace_back(escaped(rest));
            continue;
        }
        int k = 0;
        for (std::sregex_iterator it(rest.begin(), rest.end(), quoted), end; it != end; ++it, k++) {
            std::string text = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            // .BI alternates bold (literal) and italic (a placeholder: a number, or words).
            pattern += k % 2 == 1 ? std::string("-?\\d+") : escaped(text);
        }
        patterns.emplace_back(pattern);
    }
    return patterns;
}

class ManualPage : public testing::TestWithParam<const char *> {};

TEST_P(ManualPage, ShowsEveryLineTheProgramPrintsAndNoOther) {
    auto patterns = output_of(std::string(CD_SOURCE_DIR "/man/") + GetParam() + ".1");
    ASSERT_FALSE(patterns.empty());
    auto options = program(GetParam(), Output::terminal, 30);
    // spawn-pause waits for a signal, as its page says: a Ctrl-C once both processes have spoken.
    int after_fork = 0;
    options.on_line = [&](const procrun::Line &line, pid_t group) {
        if (line.text.rfind("After fork", 0) == 0 && ++after_fork == 2)
            kill(-group, SIGINT);
    };
    auto run = procrun::run(options);
    std::vector<bool> shown(patterns.size());
    for (const std::string &line : run.texts()) {
        bool any = false;
        for (std::size_t p = 0; p < patterns.size(); p++) {
            if (std::regex_match(line, patterns[p])) {
                shown[p] = any = true;
            }
        }
        EXPECT_TRUE(any) << "not on the page: " << line;
    }
    for (std::size_t p = 0; p < patterns.size(); p++)
        EXPECT_TRUE(shown[p]) << "line " << p + 1 << " of the page's OUTPUT, never printed";
}

INSTANTIATE_TEST_SUITE_P(EveryPageWithLines, ManualPage,
                         testing::Values("junction", "boxoffice-sem", "boxoffice-mutex",
                                         "boxoffice-race", "spawn-pause", "spawn-words",
                                         "spawn-count", "spawn-nowait"),
                         [](const testing::TestParamInfo<const char *> &page) {
                             std::string name = page.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace

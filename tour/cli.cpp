// The tour's command line: its options and usage, and the tour they ask for, run through a
// session into a record that the terminal shows as it goes and the trace is written from.
#include "cli.h"

#include "output_check.h"
#include "prose.h"
#include "reading.h"
#include "terminal.h"
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace tour {
namespace {

// The signal that ends the tour (SIGINT, SIGTERM, SIGHUP), once one has come.
volatile std::sig_atomic_t interrupted = 0;
std::size_t width = 0; // of the terminal, to wrap the tour's own prose; 0 through a pipe

// What the command line asks for beyond what the record holds.
struct Options {
    std::vector<Target> chosen;
    bool step = false;
    std::string trace; // the file to write the trace to; "" for none
};

Target target(const Demonstration &demo) {
    return {{demo.name}, &demo, demo.name};
}

void usage(FILE *to) {
    std::size_t wrap_at = to == stdout ? width : 0;
    auto put = [&](const std::string &text, std::size_t hanging) {
        fprintf(to, "%s\n", wrap(text, wrap_at, hanging).c_str());
    };
    put("usage: concurrency-tour [--quiz] [--runs N] [--step] [--trace FILE] [--timeout SECONDS] "
        "[--list] [--help] [--version] [--] [PROGRAM...]",
        7);
    put("Runs the demonstrations (all ten, or those named) and shows each at work.", 0);
    const char *options[][2] = {
        {"--quiz", "ask what each run will show before it runs, then judge each answer by what "
                   "it showed (answers typed, or one a line on input)"},
        {"--runs N", "run each program N times (1 to 1000): the first is shown, then for every "
                     "question what the runs showed, what never varied and what did; with "
                     "--quiz each answer is judged by every run"},
        {"--step", "wait for Enter before each program (on a terminal)"},
        {"--trace FILE", "also write what was seen as a trace (Perfetto, chrome://tracing)"},
        {"--timeout SECONDS", "end a program still running after this long (default 120); on a "
                              "terminal the tour says when one has been silent for 10 s"},
        {"--list", "list the programs and what each shows"},
        {"--help", "show this help"},
        {"--version", "show the version"},
        {"--", "what follows is a program name, even if it starts with -"}};
    for (const auto &[option, what] : options) {
        char head[32];
        snprintf(head, sizeof head, "  %-18s", option);
        put(head + std::string(what), 20);
    }
    put("Colour is used when standard output is a terminal, TERM is not dumb and NO_COLOR is "
        "unset.",
        0);
}

// The tour's options; -1 when it should go on to run the demonstrations, else the exit status.
int options(Record &record, Options &asked, int argc, char **argv) {
    auto bad = [](const std::string &what) {
        fprintf(stderr, "concurrency-tour: %s\n", what.c_str());
        usage(stderr);
        return 2;
    };
    bool names_only = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!names_only && arg.rfind('-', 0) == 0) {
            // An option's value: after "=", or the next argument.
            auto value = [&](const std::string &option) -> std::optional<std::string> {
                if (arg.rfind(option + "=", 0) == 0)
                    return arg.substr(option.size() + 1);
                if (arg == option && i + 1 < argc)
                    return std::string(argv[++i]);
                return std::nullopt;
            };
            auto named = [&](const std::string &option) {
                return arg == option || arg.rfind(option + "=", 0) == 0;
            };
            // An option's whole number, from `least` to `most`.
            auto number = [&](const std::string &option, long long least, long long most) {
                auto given = value(option);
                auto n = given ? whole_value(*given) : std::nullopt;
                return n && *n >= least && *n <= most ? n : std::nullopt;
            };
            if (arg == "--") {
                names_only = true;
            } else if (arg == "--help" || arg == "-h") {
                usage(stdout);
                return 0;
            } else if (arg == "--version") {
                printf("concurrency-tour %s\n", CD_VERSION);
                return 0;
            } else if (arg == "--list") {
                for (const Demonstration &demo : demonstrations()) {
                    std::string name = demo.name + std::string(17 - std::strlen(demo.name), ' ');
                    puts(wrap(name + demo.watch, width, 17).c_str());
                }
                return 0;
            } else if (arg == "--quiz" || arg == "--step") {
                (arg == "--quiz" ? record.quiz : asked.step) = true;
            } else if (named("--trace")) {
                auto path = value("--trace");
                if (!path || path->empty())
                    return bad("--trace needs a file name");
                if (*path == "-")
                    return bad("--trace -: the trace cannot go to standard output, where the "
                               "tour itself writes; name a file");
                asked.trace = *path;
            } else if (named("--runs")) {
                auto runs = number("--runs", 1, 1000);
                if (!runs)
                    return bad("--runs needs a whole number of runs from 1 to 1000");
                record.runs = static_cast<int>(*runs);
            } else if (named("--timeout")) {
                auto limit = number("--timeout", 1, 3600);
                if (!limit)
                    return bad("--timeout needs a whole number of seconds from 1 to 3600");
                record.timeout = static_cast<double>(*limit);
            } else {
                return bad("unknown option '" + arg + "'");
            }
            continue;
        }
        const Demonstration *found = find_demonstration(arg);
        if (found == nullptr)
            return bad("no such program '" + arg + "'");
        asked.chosen.push_back(target(*found));
    }
    if (asked.chosen.empty())
        for (const Demonstration &demo : demonstrations())
            asked.chosen.push_back(target(demo));
    return -1;
}

} // namespace

int tour_main(int argc, char **argv, const Runner &run, const std::string &programs) {
    const char *term = getenv("TERM");
    bool colour = isatty(STDOUT_FILENO) != 0 && getenv("NO_COLOR") == nullptr &&
                  (term == nullptr || std::strcmp(term, "dumb") != 0);
    width = terminal_width();
    if (std::string faults = check(demonstrations()); !faults.empty()) {
        fprintf(stderr, "concurrency-tour: the demonstrations are not sound:\n%s", faults.c_str());
        return 1;
    }

    Record record;
    Options given;
    if (int status = options(record, given, argc, argv); status >= 0)
        return status;

    // Opened now, so that a trace that cannot be written stops the tour before it starts.
    FILE *trace_file = nullptr;
    if (!given.trace.empty() && (trace_file = fopen(given.trace.c_str(), "w")) == nullptr) {
        fprintf(stderr, "concurrency-tour: %s: %s\n", given.trace.c_str(), strerror(errno));
        return 1;
    }

    // Ctrl-C ends the program being shown (its whole process group), or the question being
    // asked, and then the tour; so do a SIGTERM and a hang-up. No SA_RESTART: a read of an
    // answer returns at once.
    struct sigaction on_interrupt {};
    on_interrupt.sa_handler = [](int signal) { interrupted = signal; };
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &on_interrupt, nullptr);

    Answers answers(STDIN_FILENO, &interrupted);
    Terminal terminal(record, colour, width, isatty(STDOUT_FILENO) != 0);
    Session session(record, terminal, answers, run, &interrupted, {given.step, programs, width});
    int status = session.tour(given.chosen);
    if (trace_file != nullptr) {
        std::string json = trace_of(record);
        bool written = fwrite(json.data(), 1, json.size(), trace_file) == json.size();
        if (fclose(trace_file) != 0 || !written) {
            fprintf(stderr, "concurrency-tour: %s: write error: %s\n", given.trace.c_str(),
                    strerror(errno));
            status = status == 0 ? 1 : status;
        }
    }
    return status;
}

} // namespace tour

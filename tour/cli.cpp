// The tour's command line: its options and usage, and the tour they ask for, run through a
// session into a record that the terminal shows as it goes and the trace is written from.
#include "cli.h"

#include "output_check.h"
#include "page.h"
#include "prose.h"
#include "reading.h"
#include "terminal.h"
#include "trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tour {
namespace {

// The signal that ends the tour (SIGINT, SIGTERM, SIGHUP), once one has come.
volatile std::sig_atomic_t interrupted = 0;
std::size_t width = 0; // of the terminal, to wrap the tour's own prose; 0 through a pipe

// The process group of a command watched, while it runs: a Ctrl-C goes to it, as on a terminal,
// unless it comes within a second of the one before, when it ends the tour. When the last came,
// in milliseconds.
volatile std::sig_atomic_t watched_group = 0;
std::atomic<long long> last_ctrl_c{-1000};
static_assert(std::atomic<long long>::is_always_lock_free, "read and written by a handler");

void on_signal(int signal) {
    if (signal == SIGINT && watched_group > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
        if (ms - last_ctrl_c.exchange(ms) > 1000) {
            kill(-watched_group, SIGINT);
            return;
        }
    }
    interrupted = signal;
}

// What the command line asks for beyond what the record holds.
struct Options {
    std::vector<Target> chosen;
    bool step = false;
    std::string trace; // the file to write the trace to; "" for none
    std::string page;  // the file to write the page to; "" for none
};

// A file the tour writes what it saw to (the trace, the page): named on the command line, opened
// before anything runs so that one that cannot be written stops the tour at once, and written
// once the tour is over.
class Output {
  public:
    explicit Output(std::string path) : path_(std::move(path)) {}
    bool wanted() const { return !path_.empty(); }
    // False, with why on standard error, when it cannot be opened.
    bool open() {
        errno = 0;
        file_.open(path_, std::ios::binary);
        if (file_)
            return true;
        fprintf(stderr, "concurrency-tour: %s: %s\n", path_.c_str(),
                strerror(errno != 0 ? errno : EIO));
        return false;
    }
    // False, with why on standard error, when it could not all be written.
    bool write(const Record &record, void (*writer)(const Record &, std::ostream &)) {
        errno = 0;
        writer(record, file_);
        file_.close();
        if (file_)
            return true;
        fprintf(stderr, "concurrency-tour: %s: write error: %s\n", path_.c_str(),
                strerror(errno != 0 ? errno : EIO));
        return false;
    }

  private:
    std::string path_;
    std::ofstream file_;
};

// An option's value, after "=" or as the next argument; what is wrong with the command line.
struct Arguments {
    int argc;
    char **argv;
    int i = 1;
    std::string arg{};

    bool named(const std::string &option) const {
        return arg == option || arg.rfind(option + "=", 0) == 0;
    }
    std::optional<std::string> value(const std::string &option) {
        if (arg.rfind(option + "=", 0) == 0)
            return arg.substr(option.size() + 1);
        if (arg == option && i + 1 < argc)
            return std::string(argv[++i]);
        return std::nullopt;
    }
    // An option's whole number, from `least` to `most`.
    std::optional<long long> number(const std::string &option, long long least, long long most) {
        auto given = value(option);
        auto n = given ? whole_value(*given) : std::nullopt;
        return n && *n >= least && *n <= most ? n : std::nullopt;
    }

    // The options of the tour and of watch both, each taken into where it goes: "" when it was
    // taken, else what is wrong with it. --trace FILE or --html FILE:
    std::string file(Options &asked) {
        std::string option = named("--trace") ? "--trace" : "--html";
        auto path = value(option);
        if (!path || path->empty())
            return option + " needs a file name";
        if (*path == "-")
            return option + " -: it cannot go to standard output, where the tour itself writes; " +
                   "name a file";
        (option == "--trace" ? asked.trace : asked.page) = *path;
        return "";
    }
    // --timeout SECONDS, up to `longest`:
    std::string timeout(Record &record, long long longest) {
        auto limit = number("--timeout", 1, longest);
        if (!limit)
            return "--timeout needs a whole number of seconds from 1 to " + std::to_string(longest);
        record.timeout = static_cast<double>(*limit);
        return "";
    }
};

Target target(const Demonstration &demo) {
    return {{demo.name}, &demo, demo.name};
}

// An option and what it does, in a usage.
void put_option(FILE *to, const char *option, const char *what) {
    char head[32];
    snprintf(head, sizeof head, "  %-18s", option);
    fprintf(to, "%s\n", wrap(head + std::string(what), to == stdout ? width : 0, 20).c_str());
}

void usage(FILE *to) {
    std::size_t wrap_at = to == stdout ? width : 0;
    auto put = [&](const std::string &text, std::size_t hanging) {
        fprintf(to, "%s\n", wrap(text, wrap_at, hanging).c_str());
    };
    put("usage: concurrency-tour [--quiz] [--runs N] [--step] [--trace FILE] [--html FILE] "
        "[--timeout SECONDS] [--list] [--help] [--version] [--] [PROGRAM...]",
        7);
    put("       concurrency-tour watch [--trace FILE] [--html FILE] [--timeout SECONDS] [--all] "
        "[--] COMMAND [ARG...]",
        7);
    put("Runs the demonstrations (all ten, or those named) and shows each at work; or, with "
        "watch, any command, and what the kernel saw its threads and processes do.",
        0);
    const char *options[][2] = {
        {"--quiz", "ask what each run will show before it runs, then judge each answer by what "
                   "it showed (answers typed, or one a line on input)"},
        {"--runs N", "run each program N times (1 to 1000): the first is shown, then for every "
                     "question what the runs showed, what never varied and what did; with "
                     "--quiz each answer is judged by every run"},
        {"--step", "wait for Enter before each program (on a terminal)"},
        {"--trace FILE", "also write what was seen as a trace (Perfetto, chrome://tracing)"},
        {"--html FILE", "also write it all as one web page, a handout that needs nothing else"},
        {"--timeout SECONDS", "end a program still running after this long (default 120); on a "
                              "terminal the tour says when one has been silent for 10 s"},
        {"--list", "list the programs and what each shows"},
        {"--help", "show this help"},
        {"--version", "show the version"},
        {"--", "what follows is a program name, even if it starts with -"}};
    for (const auto &[option, what] : options)
        put_option(to, option, what);
    put("Colour is used when standard output is a terminal, TERM is not dumb and NO_COLOR is "
        "unset.",
        0);
}

int bad_usage(const std::string &what, void (*usage_of)(FILE *)) {
    fprintf(stderr, "concurrency-tour: %s\n", what.c_str());
    usage_of(stderr);
    return 2;
}

// The tour's options; -1 when it should go on to run the demonstrations, else the exit status.
int options(Record &record, Options &asked, int argc, char **argv) {
    auto bad = [](const std::string &what) { return bad_usage(what, usage); };
    bool names_only = false;
    for (Arguments args{argc, argv}; args.i < argc; args.i++) {
        std::string &arg = args.arg = argv[args.i];
        if (!names_only && arg.rfind('-', 0) == 0) {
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
            } else if (args.named("--trace") || args.named("--html")) {
                if (std::string wrong = args.file(asked); !wrong.empty())
                    return bad(wrong);
            } else if (args.named("--runs")) {
                auto runs = args.number("--runs", 1, 1000);
                if (!runs)
                    return bad("--runs needs a whole number of runs from 1 to 1000");
                record.runs = static_cast<int>(*runs);
            } else if (args.named("--timeout")) {
                if (std::string wrong = args.timeout(record, 3600); !wrong.empty())
                    return bad(wrong);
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

void watch_usage(FILE *to) {
    fprintf(to, "%s\n",
            wrap("usage: concurrency-tour watch [--trace FILE] [--html FILE] [--timeout SECONDS] "
                 "[--all] [--] COMMAND [ARG...]",
                 to == stdout ? width : 0, 7)
                .c_str());
    fprintf(
        to, "%s\n",
        wrap("Runs COMMAND on a terminal of its own, shows every line it prints as it comes and "
             "passes on what you type; then draws what the kernel saw each of its threads and "
             "processes do, and how long each spent in each state. Ends with its exit status.",
             to == stdout ? width : 0, 0)
            .c_str());
    const char *options[][2] = {
        {"--trace FILE", "also write what was seen as a trace (Perfetto, chrome://tracing)"},
        {"--html FILE", "also write it all as one web page, a handout that needs nothing else"},
        {"--timeout SECONDS", "end the command, and all it started, after this long (default: "
                              "none); what was seen is drawn all the same"},
        {"--all", "draw every thread and process (else the 24 busiest, the rest summed)"},
        {"--help", "show this help"},
        {"--", "what follows is the command, even if it starts with -"}};
    for (const auto &[option, what] : options)
        put_option(to, option, what);
    fprintf(to, "%s\n",
            wrap("A Ctrl-C goes to the command; two within a second end it and all it started.",
                 to == stdout ? width : 0, 0)
                .c_str());
}

// The options of watch; -1 when it should go on to watch the command, else the exit status.
int watch_options(Record &record, Options &asked, int argc, char **argv) {
    auto bad = [](const std::string &what) { return bad_usage(what, watch_usage); };
    Arguments args{argc, argv};
    for (; args.i < argc; args.i++) {
        std::string &arg = args.arg = argv[args.i];
        if (arg.rfind('-', 0) != 0)
            break;
        if (arg == "--") {
            args.i++;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            watch_usage(stdout);
            return 0;
        }
        if (arg == "--all") {
            record.all_rows = true;
        } else if (args.named("--trace") || args.named("--html")) {
            if (std::string wrong = args.file(asked); !wrong.empty())
                return bad(wrong);
        } else if (args.named("--timeout")) {
            if (std::string wrong = args.timeout(record, 86400); !wrong.empty())
                return bad(wrong);
        } else {
            return bad("unknown option '" + arg + "'");
        }
    }
    if (args.i >= argc)
        return bad("watch needs a command to run");
    Target command;
    command.argv.assign(argv + args.i, argv + argc);
    std::string program = command.argv[0];
    command.name = program.substr(program.rfind('/') + 1);
    asked.chosen.push_back(std::move(command));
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
    record.watch = argc > 1 && std::strcmp(argv[1], "watch") == 0;
    if (record.watch)
        record.timeout = std::numeric_limits<double>::infinity();
    int status = record.watch ? watch_options(record, given, argc - 1, argv + 1)
                              : options(record, given, argc, argv);
    if (status >= 0)
        return status;

    Output trace(given.trace), page(given.page);
    for (Output *output : {&trace, &page})
        if (output->wanted() && !output->open())
            return 1;
    // One written over the other would leave neither whole: the same file under two names too.
    struct stat trace_file {
    }, page_file{};
    if (trace.wanted() && page.wanted() && stat(given.trace.c_str(), &trace_file) == 0 &&
        stat(given.page.c_str(), &page_file) == 0 && trace_file.st_dev == page_file.st_dev &&
        trace_file.st_ino == page_file.st_ino) {
        fprintf(stderr, "concurrency-tour: --trace and --html name the same file: %s\n",
                given.page.c_str());
        return 2;
    }

    // Ctrl-C ends the program being shown (its whole process group), or the question being
    // asked, and then the tour; so do a SIGTERM and a hang-up. No SA_RESTART: a read of an
    // answer returns at once.
    // Watching a command, a Ctrl-C goes to it first (on_signal).
    struct sigaction on_interrupt {};
    on_interrupt.sa_handler = on_signal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &on_interrupt, nullptr);

    Answers answers(STDIN_FILENO, &interrupted);
    Terminal terminal(record, colour, width, isatty(STDOUT_FILENO) != 0);
    Settings settings{given.step, programs, width};
    if (record.watch) {
        winsize size{};
        if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
            settings.rows = size.ws_row;
            settings.columns = size.ws_col;
        }
        settings.input = STDIN_FILENO;
        settings.group = &watched_group;
    }
    Session session(record, terminal, answers, run, &interrupted, settings);
    status = record.watch ? session.watch(given.chosen.at(0)) : session.tour(given.chosen);
    if (trace.wanted() && !trace.write(record, write_trace))
        status = status == 0 ? 1 : status;
    if (page.wanted() && !page.write(record, write_page))
        status = status == 0 ? 1 : status;
    return status;
}

} // namespace tour

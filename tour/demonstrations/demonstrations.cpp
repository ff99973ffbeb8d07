#include "demonstration.h"
#include "prose.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace tour {

const std::deque<Demonstration> &demonstrations() {
    static const std::deque<Demonstration> all = [] {
        std::deque<Demonstration> list;
        for (auto part : {pi_demonstrations, sync_demonstrations, spawn_demonstrations})
            part(list);
        return list;
    }();
    return all;
}

const Demonstration *find_demonstration(const std::string &name) {
    for (const Demonstration &demonstration : demonstrations())
        if (name == demonstration.name)
            return &demonstration;
    return nullptr;
}

namespace {

// Processor time the readings may miss of threads they did see: their moments after the last
// reading, before their process's clock could be read again.
constexpr double kUnseenAtLeast = 0.002;

// The row whose thread printed a line, where the line says; the program's own row otherwise.
int printed_by(const Printer &printer, const std::vector<Row> &rows,
               const std::vector<const procview::Thread *> &threads) {
    for (std::size_t i = 0; i < rows.size(); i++) {
        const Row &row = rows[i];
        bool found = false;
        switch (printer.by) {
        case Printer::By::process:
            found = row.thread == 0 && static_cast<std::uint64_t>(row.pid) == printer.id;
            break;
        case Printer::By::descriptor: {
            // pthread_self is the address of the thread's descriptor, which lies in the mapping
            // of its stack; the line gives its low 32 bits.
            const procview::Thread *thread = i < threads.size() ? threads[i] : nullptr;
            if (thread == nullptr || thread->stack_to == 0)
                break;
            std::uint64_t candidate =
                (thread->stack_from & ~std::uint64_t{0xFFFFFFFF}) | printer.id;
            for (std::uint64_t address : {candidate, candidate + (std::uint64_t{1} << 32)})
                found = found || (thread->stack_from <= address && address < thread->stack_to);
            break;
        }
        case Printer::By::row:
            found = row.name == printer.row;
            break;
        case Printer::By::nobody:
            break;
        }
        if (found)
            return static_cast<int>(i);
    }
    return 0;
}

// What the kernel counted, in one line: "11 threads on 2 CPUs: at most 2 running at once; 55 ms
// on a CPU, 112 ms waiting for one". `missed` of the rows ended before a reading saw them; where
// others may have gone unseen, the count is only the least there were.
std::string figures(const Activity &activity, int missed, double on_cpu, double waiting) {
    std::vector<pid_t> processes;
    for (const Row &row : activity.rows)
        if (std::find(processes.begin(), processes.end(), row.pid) == processes.end())
            processes.push_back(row.pid);
    bool one_thread_each =
        processes.size() > 1 && std::all_of(activity.rows.begin(), activity.rows.end(),
                                            [](const Row &row) { return row.thread == 0; });
    std::string who = one_thread_each ? counted(activity.rows.size(), "process", "processes")
                                      : counted(activity.rows.size(), "thread");
    if (!one_thread_each && processes.size() > 1)
        who += " in " + counted(processes.size(), "process", "processes");
    if (!activity.all_seen)
        who = "at least " + who;
    if (missed > 0)
        who += " (" + std::to_string(missed) + " of them ended before a reading saw it)";
    return who + " on " + counted(activity.cpus, "CPU") + ": at most " +
           std::to_string(running_at_once(activity, every_row).most) + " running at once; " +
           seconds(on_cpu) + " on a CPU, " + seconds(waiting) + " waiting for one";
}

} // namespace

std::string thread_row(int process, int thread, const std::string &worker) {
    std::string name = thread == 0 ? "main" : worker;
    return process == 0 ? name : "process " + std::to_string(process + 1) + " " + name;
}

namespace {

// A row named as the kernel names its thread, with its id: a process "make (4711)", a thread
// "worker-2 (4715)"; one its program left unnamed (it keeps the program's name) "thread 3 of
// 4711", the third of its process in creation order.
std::string kernel_row(const procview::View &view, const std::string &program, int thread,
                       pid_t pid, pid_t tid, const procview::Thread *seen) {
    std::string process_name = program;
    for (const procview::Thread &other : view.threads)
        if (other.pid == pid && other.tid == pid && !other.name.empty())
            process_name = other.name;
    if (thread == 0)
        return process_name + " (" + std::to_string(pid) + ")";
    if (seen != nullptr && !seen->name.empty() && seen->name != process_name)
        return seen->name + " (" + std::to_string(tid) + ")";
    return "thread " + std::to_string(thread + 1) + " of " + std::to_string(pid);
}

// The rows of a run in creation order: processes as they were found, each one's main thread
// first, then its threads by id. Every thread seen, and every one that lived and ended between
// two readings (a row without states, in its place).
struct Known {
    pid_t pid, tid;
    int process;                  // its process's place among them
    const procview::Thread *seen; // null: it was never read
    std::size_t periods;          // into procview::periods(view), when seen
};

std::vector<Known> in_creation_order(const procview::View &view) {
    std::vector<Known> known;
    std::vector<pid_t> processes;
    auto place = [&](pid_t pid) {
        auto found = std::find(processes.begin(), processes.end(), pid);
        if (found == processes.end())
            found = processes.insert(found, pid);
        return static_cast<int>(found - processes.begin());
    };
    for (std::size_t i = 0; i < view.threads.size(); i++) {
        const procview::Thread &thread = view.threads[i];
        known.push_back({thread.pid, thread.tid, place(thread.pid), &thread, i});
    }
    // A process none of whose threads was read still has a place of its own.
    for (const procview::Missed &missed : view.missed)
        known.push_back({missed.pid, missed.tid, place(missed.pid), nullptr, 0});
    std::sort(known.begin(), known.end(), [&](const Known &a, const Known &b) {
        return std::make_tuple(a.process, a.tid != a.pid, a.tid) <
               std::make_tuple(b.process, b.tid != b.pid, b.tid);
    });
    return known;
}

// What the ended threads of the program used, all of it, beyond what their last readings
// counted: a thread that ended is counted in full by its process's clock, its last stretch
// after its last reading too (and so is one that lived and ended between two readings).
double ended_beyond_their_readings(const procview::View &view) {
    double seconds = 0;
    for (const procview::ProcessClock &clock : view.clocks) {
        if (clock.ended_ns.empty())
            continue;
        const auto &[at, ended_ns] = clock.ended_ns.back();
        seconds += static_cast<double>(ended_ns) / 1e9;
        for (const procview::Thread &thread : view.threads) {
            if (thread.pid == clock.pid && thread.gone_at > 0 && thread.gone_at <= at &&
                !thread.samples.empty())
                seconds -= static_cast<double>(thread.samples.back().run_ns) / 1e9;
        }
    }
    return seconds;
}

// What a run showed, its rows named by the demonstration, or by the kernel for a program the
// tour does not know (none).
class Observer {
  public:
    Observer(const Demonstration *demonstration, const procrun::Result &run,
             const std::string &program)
        : demonstration_(demonstration), run_(run), view_(run.view), program_(program) {
        activity_.program = program;
        activity_.pid = run.pid;
        activity_.end = std::max({run.exited_at, run.closed_at, run.ended_at, run.stopped_at, 0.0});
        activity_.cpus = view_.cpus;
        activity_.readings = view_.times;
        activity_.kernel_view = !view_.threads.empty();
        activity_.exact = view_.switches_whole;
    }

    Activity observe() {
        add_rows();
        place_lines();
        if (!activity_.kernel_view)
            return std::move(activity_);
        count();
        // What the readings could not see makes the count the least there were: threads beyond
        // those followed, ids handed out that no reading placed, or more of the program's own
        // usage (exact for it and the children it reaped, told as it was reaped) than the
        // readings found.
        double used = run_.cpu_seconds;
        activity_.all_seen =
            view_.switches_whole || (view_.all_followed && view_.all_placed &&
                                     used - on_cpu_ <= std::max(kUnseenAtLeast, 0.1 * used));
        activity_.figures = figures(activity_, missed_, std::max(on_cpu_, used), waiting_);
        if (demonstration_ != nullptr && demonstration_->what_to_see != nullptr)
            activity_.to_see = demonstration_->what_to_see(activity_);
        return std::move(activity_);
    }

  private:
    std::string name(int process, int thread, pid_t pid, pid_t tid,
                     const procview::Thread *seen) const {
        if (demonstration_ == nullptr)
            return kernel_row(view_, program_, thread, pid, tid, seen);
        return demonstration_->row_name != nullptr
                   ? demonstration_->row_name(process, thread)
                   : thread_row(process, thread, "thread " + std::to_string(thread));
    }

    // A row without states: a thread or process that lived and ended between two readings.
    void add_unseen(int process, int index, pid_t pid, pid_t tid) {
        activity_.rows.push_back(
            {name(process, index, pid, tid, nullptr), pid, tid, process, index, {}});
        threads_.push_back(nullptr);
        missed_++;
    }

    void add_rows() {
        std::vector<std::vector<procview::Period>> periods = procview::periods(view_);
        std::vector<int> in_process; // threads so far, by process
        for (const Known &k : in_creation_order(view_)) {
            in_process.resize(std::max(in_process.size(), static_cast<std::size_t>(k.process) + 1));
            int index = in_process[static_cast<std::size_t>(k.process)]++;
            if (k.seen == nullptr) {
                add_unseen(k.process, index, k.pid, k.tid);
                continue;
            }
            Row row{name(k.process, index, k.pid, k.tid, k.seen),
                    k.pid,
                    k.tid,
                    k.process,
                    index,
                    std::move(periods[k.periods])};
            if (!row.phases.empty())
                activity_.end = std::max(activity_.end, row.phases.back().to);
            read_runs(row, *k.seen, view_.times);
            activity_.rows.push_back(std::move(row));
            threads_.push_back(k.seen);
            if (!k.seen->samples.empty()) {
                on_cpu_ += static_cast<double>(k.seen->samples.back().run_ns) / 1e9;
                waiting_ += static_cast<double>(k.seen->samples.back().wait_ns) / 1e9;
            }
        }
        on_cpu_ += ended_beyond_their_readings(view_);
        if (view_.switches_whole) {
            // Every moment on a CPU was recorded, of every thread, however brief.
            on_cpu_ = waiting_ = 0;
            for (const Row &row : activity_.rows) {
                Durations spent = time_in(row, 0, activity_.end);
                on_cpu_ += spent[State::running];
                waiting_ += spent[State::ready];
            }
        }
        if (activity_.rows.empty()) {
            activity_.rows.push_back(
                {name(0, 0, run_.pid, run_.pid, nullptr), run_.pid, run_.pid, 0, 0, {}});
        }
    }

    // Each line on the row of the thread that printed it, where the line tells.
    void place_lines() {
        for (const procrun::Line &line : run_.lines) {
            Printer printer = demonstration_ != nullptr && demonstration_->printer != nullptr
                                  ? demonstration_->printer(line.text)
                                  : Printer{};
            int row = printed_by(printer, activity_.rows, threads_);
            // A process that says its id, but lived and ended between two readings: its own row.
            if (activity_.kernel_view && printer.by == Printer::By::process && row == 0 &&
                static_cast<std::uint64_t>(activity_.rows[0].pid) != printer.id) {
                auto pid = static_cast<pid_t>(printer.id);
                add_unseen(activity_.rows.back().process + 1, 0, pid, pid);
                row = static_cast<int>(activity_.rows.size()) - 1;
            }
            activity_.lines.push_back({line, row});
        }
    }

    void count() {
        // A program the tour does not know: how many of its threads ran, and waited for a CPU.
        static const std::vector<Count> any_program = {{"threads running", State::running},
                                                       {"threads ready", State::ready}};
        for (const Count &count :
             demonstration_ != nullptr ? demonstration_->counters : any_program) {
            // Blocked, asleep, ... is told by the call a thread waits in: where the calls could
            // not be read, such a count is unknown, and is left out rather than drawn as none.
            bool told_by_the_call = count.state != State::running && count.state != State::ready;
            if (told_by_the_call && !view_.calls_known)
                continue;
            activity_.counters.push_back(
                {count.label, count_over_time(activity_, count.state, count.counted)});
        }
    }

    const Demonstration *demonstration_;
    const procrun::Result &run_;
    const procview::View &view_;
    const std::string &program_;
    Activity activity_;
    std::vector<const procview::Thread *> threads_; // each row's, when it was read
    double on_cpu_ = 0, waiting_ = 0;
    int missed_ = 0;
};

} // namespace

Activity observe(const Demonstration &demonstration, const procrun::Result &run) {
    return Observer(&demonstration, run, demonstration.name).observe();
}

Activity observe(const procrun::Result &run, const std::string &program) {
    return Observer(nullptr, run, program).observe();
}

std::string check(const std::deque<Demonstration> &entries) {
    std::string faults;
    auto fault = [&](const char *name, const std::string &what) {
        faults +=
            std::string(name != nullptr ? name : "an entry without a name") + ": " + what + "\n";
    };
    for (std::size_t i = 0; i < entries.size(); i++) {
        const Demonstration &entry = entries[i];
        if (entry.name == nullptr || entry.setting == nullptr || entry.watch == nullptr) {
            fault(entry.name, "a name, a setting and what to watch are needed");
            continue;
        }
        for (std::size_t j = 0; j < i; j++)
            if (entries[j].name != nullptr && std::strcmp(entries[j].name, entry.name) == 0)
                fault(entry.name, "two entries have this name");
        bool compares = entry.compare != nullptr;
        for (const Question &question : entry.questions) {
            compares = compares || question.needs_comparison;
            if (!question.judge)
                fault(entry.name, "no way to judge \"" + question.text + "\"");
            if (question.kind == Kind::letter && question.letters.empty())
                fault(entry.name, "no letters offered for \"" + question.text + "\"");
            if (question.topic.empty())
                fault(entry.name, "no topic to tally \"" + question.text + "\" by");
            if (question.varies != 0 && question.letters.find(question.varies) == std::string::npos)
                fault(entry.name,
                      "\"it varies\" is not a letter offered by \"" + question.text + "\"");
        }
        for (const auto &[question, answer] : entry.as_written)
            if (question >= entry.questions.size() || answer == nullptr)
                fault(entry.name, "what to watch names a question it does not ask");
        if (compares && entry.compared_with == nullptr)
            fault(entry.name, "compared, but with no program of the tour");
        if (entry.interrupt.after != nullptr &&
            (entry.interrupt.count <= 0 || entry.interrupt.note == nullptr))
            fault(entry.name, "an interrupt needs a count of lines and a note");
    }
    return faults;
}

std::string ending(const procrun::Result &run) {
    if (run.timed_out)
        return "timed out";
    if (run.term_signal != 0) {
        const char *name = sigabbrev_np(run.term_signal); // none for SIGRTMIN..SIGRTMAX
        return "ended by signal " + (name != nullptr ? name : std::to_string(run.term_signal));
    }
    return "exit status " + std::to_string(run.exit_code);
}

double all_ended_at(const procrun::Result &run) {
    return run.ended_at >= 0 ? run.ended_at : run.closed_at;
}

std::string failure(const procrun::Result &run, int signal_sent) {
    bool failed = run.timed_out || (run.term_signal != 0 && run.term_signal != signal_sent) ||
                  (run.term_signal == 0 && run.exit_code != 0);
    if (!failed)
        return "";
    if (run.term_signal == 0 && !run.timed_out)
        return "exited with status " + std::to_string(run.exit_code);
    return ending(run);
}

} // namespace tour

// Every switch of a program's threads on and off a CPU, and every thread and process it creates
// and ends, each with the moment the kernel did it: perf_event_open's context-switch records for
// the program and everything it starts, opened on it before it runs. No privileges, where
// kernel.perf_event_paranoid is 2 or less (the mainline default); where it is refused the
// readings of /proc are all there is.
#pragma once

#include "proc_view.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace procview {

class SwitchRecorder {
  public:
    // Records from now on what `pid` and its descendants do; nullptr, with why in `refused`, where
    // the kernel refuses it.
    static std::unique_ptr<SwitchRecorder> open(pid_t pid, std::string &refused);
    ~SwitchRecorder();
    SwitchRecorder(const SwitchRecorder &) = delete;
    SwitchRecorder &operator=(const SwitchRecorder &) = delete;

    // Moves what was recorded since the last call into `into`, stamped in seconds since `start`,
    // in the order of each CPU; what exec named a thread into `names`, and when it first did, into
    // `execs`.
    // False once records were lost (a buffer overflowed): from then on the switches are not whole.
    bool drain(std::chrono::steady_clock::time_point start, std::vector<Switch> &into,
               std::map<pid_t, std::string> &names, std::map<pid_t, double> &execs);

  private:
    struct Buffer;
    SwitchRecorder() = default;
    std::vector<Buffer> buffers_;
    bool lost_ = false;
};

// A period after a thread's others, joined to the last when it goes on in the same state; none
// when it is empty.
void append(std::vector<Period> &periods, double from, double to, State state);

// The states of a thread whose switches were recorded, its changes (in time order) given: empty
// when none were.
std::vector<Period> switched_periods(const View &view, const Thread &thread,
                                     const std::vector<const Switch *> &changes);

} // namespace procview

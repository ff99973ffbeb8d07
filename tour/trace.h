// What the tour saw, in the Trace Event Format (the JSON that Perfetto UI and chrome://tracing
// open): the real process and thread ids, a track per thread named as its row, one complete event
// per state period (named by the state; those of one thread never overlap), an instant event for
// each line printed on the track of the thread that printed it, and the counters. Times are in
// microseconds since the tour started.
#pragma once

#include "record.h"

#include <ostream>
#include <string>

namespace tour {

// Written as it is made, an event at a time: a long run's trace is never held whole.
class Trace {
  public:
    explicit Trace(std::ostream &out);
    // A program's activity; `started_at` is when the program started, in seconds of the tour.
    void add(const Activity &activity, double started_at);
    // Ends the trace; nothing is added after.
    void end();

  private:
    void event(const std::string &json);

    std::ostream &out_;
    bool first_ = true;
};

// Writes the trace of a tour: the first run of every program shown.
void write_trace(const Record &record, std::ostream &out);

// `text` as a JSON string, quotes included.
std::string json_string(const std::string &text);

} // namespace tour

/*
 * Writes what the tour saw as Trace Event Format JSON to a stream. write_trace opens a Trace, adds
 * the first run of every showing that has runs, then ends it. The constructor opens the object and
 * its event array, event writes a comma before every event but the first, and end closes both.
 * Calls must therefore go constructor, add any number of times, then end. Each add writes metadata
 * naming each process and thread and ordering its track, then a complete event per state phase, an
 * instant event per printed line and a counter event per count, all shifted by the run's start.
 */
#include "trace.h"

#include "prose.h"

#include <cmath>
#include <cstdio>

namespace tour {
namespace {

std::string microseconds(double seconds) {
    // Rounded to a whole microsecond: 1.2345678 s gives "1234568".
    return std::to_string(std::llround(seconds * 1e6));
}

} // namespace

void write_trace(const Record &record, std::ostream &out) {
    Trace trace(out);
    for (const Showing &showing : record.shown)
        if (!showing.runs.empty())
            trace.add(showing.runs.front().observed.activity, showing.runs.front().started_at);
    trace.end();
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        char c = text[at];
        std::size_t length = utf8_length(text, at);
        if (length == 0) {
            out += "\\ufffd"; // a byte that is not text: JSON must be UTF-8
            at++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            // Any other character is copied whole, all `length` of its bytes.
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

Trace::Trace(std::ostream &out) : out_(out) {
    out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
}

void Trace::event(const std::string &json) {
    // The separator goes before an event rather than after it, so the array never ends in a comma.
    out_ << (first_ ? "" : ",\n") << json;
    first_ = false;
}

void Trace::end() {
    // With no events the array closes right after its opening bracket.
    out_ << (first_ ? "" : "\n") << "]}\n";
}

void Trace::add(const Activity &activity, double started_at) {
    auto event = [&](const std::string &phase, const std::string &name, pid_t pid, pid_t tid,
                     const std::string &rest) {
        this->event("{\"ph\":\"" + phase + "\",\"name\":" + json_string(name) + ",\"pid\":" +
                    std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + rest + "}");
    };
    auto ts = [&](double at) { return ",\"ts\":" + microseconds(started_at + at); };
    auto named = [](const std::string &name) {
        return ",\"args\":{\"name\":" + json_string(name) + "}";
    };

    for (std::size_t i = 0; i < activity.rows.size(); i++) {
        const Row &row = activity.rows[i];
        // A row whose thread is 0 also names its process; for a process other than 0 the row's
        // name is added in parentheses.
        if (row.thread == 0)
            event("M", "process_name", row.pid, row.tid,
                  named(activity.program + (row.process == 0 ? "" : " (" + row.name + ")")));
        event("M", "thread_name", row.pid, row.tid, named(row.name));
        // The sort index keeps each process's tracks in the order of the activity's rows.
        event("M", "thread_sort_index", row.pid, row.tid,
              ",\"args\":{\"sort_index\":" + std::to_string(i) + "}");
        for (const Phase &phase : row.phases) {
            // Both ends rounded, not the length: each slice ends where the next one starts.
            long long from = std::llround((started_at + phase.from) * 1e6),
                      to = std::llround((started_at + phase.to) * 1e6);
            // A phase that rounds to no time is dropped: with started_at 0, phases from 1.0000001
            // s to 1.0000003 s both round to 1000000.
            if (to > from)
                event("X", procview::name(phase.state), row.pid, row.tid,
                      ",\"ts\":" + std::to_string(from) + ",\"dur\":" + std::to_string(to - from));
        }
    }
    for (const Printed &printed : activity.lines) {
        const Row &row = activity.rows.at(static_cast<std::size_t>(printed.row));
        // "s":"t" scopes the instant event to its thread's track; the row is looked up with at(),
        // which throws for an index out of range.
        event("i", printed.line.text, row.pid, row.tid, ts(printed.line.at) + ",\"s\":\"t\"");
    }
    for (const Counter &counter : activity.counters) {
        for (const auto &[at, count] : counter.counts) {
            // Counters are drawn on the activity's pid as both process and thread, with the count
            // under the counter's label in args.
            event("C", counter.label, activity.pid, activity.pid,
                  ts(at) + ",\"args\":{" + json_string(counter.label) + ":" +
                      std::to_string(count) + "}");
        }
    }
}

} // namespace tour

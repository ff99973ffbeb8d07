// Runs of the programs kept as files, and played back: the tour's output from the same runs
// must stay what it was, byte for byte, whatever the machine does while the tests run.
//
// With CD_RECORD_RUNS=DIR every run really happens, and is written to DIR/PROGRAM.K.json (K: the
// program's K-th run); with CD_REPLAY_RUNS=DIR the run is read from there instead and handed to
// the caller as the runner would: its lines, the moment it ended among them, and its result.
#pragma once

#include "proc_run.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace cdreplay {

using nlohmann::json;

inline json view_json(const procview::View &view) {
    json threads = json::array();
    for (const procview::Thread &thread : view.threads) {
        json samples = json::array();
        for (const procview::Sample &s : thread.samples)
            samples.push_back(
                {s.at, static_cast<int>(s.state), s.run_ns, s.wait_ns, s.switches, s.read_at});
        threads.push_back({{"pid", thread.pid},
                           {"tid", thread.tid},
                           {"since", thread.since},
                           {"gone_at", thread.gone_at},
                           {"stack", {thread.stack_from, thread.stack_to}},
                           {"name", thread.name},
                           {"samples", samples}});
    }
    json missed = json::array(), clocks = json::array();
    for (const procview::Missed &m : view.missed)
        missed.push_back({m.pid, m.tid});
    for (const procview::ProcessClock &clock : view.clocks)
        clocks.push_back({{"pid", clock.pid}, {"ended_ns", clock.ended_ns}});
    json switches = json::array();
    for (const procview::Switch &c : view.switches)
        switches.push_back({c.at, c.pid, c.tid, static_cast<int>(c.kind), c.by});
    return {{"threads", threads},
            {"switches", switches},
            {"switches_whole", view.switches_whole},
            {"switches_refused", view.switches_refused},
            {"missed", missed},
            {"clocks", clocks},
            {"times", view.times},
            {"cpus", view.cpus},
            {"calls_known", view.calls_known},
            {"all_followed", view.all_followed},
            {"all_placed", view.all_placed},
            {"unreadable", view.unreadable}};
}

inline procview::View view_of(const json &j) {
    procview::View view;
    for (const json &t : j.at("threads")) {
        procview::Thread thread{t.at("pid"),     t.at("tid"),      t.at("since"),   {},
                                t.at("gone_at"), t.at("stack")[0], t.at("stack")[1]};
        for (const json &s : t.at("samples"))
            thread.samples.push_back({s[0], static_cast<procview::State>(s[1].get<int>()), s[2],
                                      s[3], s[4], s.size() > 5 ? s[5].get<double>() : -1.0});
        if (t.contains("name")) // not kept in runs recorded before names were read
            thread.name = t.at("name").get<std::string>();
        view.threads.push_back(std::move(thread));
    }
    for (const json &m : j.at("missed"))
        view.missed.push_back({m[0], m[1]});
    for (const json &c : j.at("clocks"))
        view.clocks.push_back({c.at("pid"), c.at("ended_ns")});
    view.times = j.at("times").get<std::vector<double>>();
    view.cpus = j.at("cpus");
    view.calls_known = j.at("calls_known");
    view.all_followed = j.at("all_followed");
    view.all_placed = j.at("all_placed");
    view.unreadable = j.at("unreadable");
    if (j.contains("switches")) { // not kept in runs recorded before switches were
        for (const json &c : j.at("switches"))
            view.switches.push_back(
                {c[0], c[1], c[2], static_cast<procview::Switch::Kind>(c[3].get<int>()), c[4]});
        view.switches_whole = j.at("switches_whole");
        view.switches_refused = j.at("switches_refused");
    }
    return view;
}

// Text that is not plain ASCII is kept as its bytes: a program may print anything.
inline json text_json(const std::string &text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return c > 0; }))
        return text;
    json bytes = json::array();
    for (char c : text)
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

inline std::string text_of(const json &j) {
    if (j.is_string())
        return j.get<std::string>();
    std::string text;
    for (const json &byte : j)
        text += static_cast<char>(byte.get<int>());
    return text;
}

inline std::string file_for(const char *dir, const procrun::Options &options) {
    static std::map<std::string, int> runs;
    std::string program = options.argv.at(0).substr(options.argv.at(0).rfind('/') + 1);
    return std::string(dir) + "/" + program + "." + std::to_string(++runs[program]) + ".json";
}

// The result's plain fields, each kept and read back under its own name.
template <typename Result, typename Visit> void each_field(Result &r, Visit visit) {
    visit("pid", r.pid);
    visit("exit_code", r.exit_code);
    visit("term_signal", r.term_signal);
    visit("exited_at", r.exited_at);
    visit("closed_at", r.closed_at);
    visit("stopped_at", r.stopped_at);
    visit("ended_at", r.ended_at);
    visit("left_running", r.left_running);
    visit("cpu_seconds", r.cpu_seconds);
    visit("max_rss_kb", r.max_rss_kb);
    visit("lines_not_kept", r.lines_not_kept);
    visit("timed_out", r.timed_out);
    visit("cancelled", r.cancelled);
}

inline procrun::Result record(const procrun::Options &given, const char *dir) {
    procrun::Options options = given;
    long exit_after = -1, heard = 0;
    bool others_live = true;
    options.on_line = [&](const procrun::Line &line, pid_t pgid) {
        heard++;
        if (given.on_line)
            given.on_line(line, pgid);
    };
    options.on_exit = [&](double at, bool others) {
        exit_after = heard;
        others_live = others;
        if (given.on_exit)
            given.on_exit(at, others);
    };
    std::string path = file_for(dir, given);
    procrun::Result r = procrun::run(options);
    json lines = json::array();
    for (const procrun::Line &line : r.lines)
        lines.push_back({text_json(line.text), line.at});
    json kept = {{"lines", lines},
                 {"exit_after", exit_after},
                 {"others_live", others_live},
                 {"err", text_json(r.err)},
                 {"view", view_json(r.view)}};
    each_field(r, [&](const char *name, const auto &field) { kept[name] = field; });
    std::ofstream(path) << kept.dump() << "\n";
    return r;
}

inline procrun::Result replay(const procrun::Options &options, const char *dir) {
    std::ifstream in(file_for(dir, options));
    if (!in)
        throw std::runtime_error("no recorded run for " + options.argv.at(0));
    json kept = json::parse(in);
    procrun::Result r;
    long k = 0, exit_after = kept.at("exit_after");
    auto exited = [&] {
        // Runs recorded before it was kept: as it was told then, whatever lived on.
        if (k == exit_after && options.on_exit)
            options.on_exit(kept.at("exited_at").get<double>(),
                            !kept.contains("others_live") || kept.at("others_live") == true);
    };
    for (const json &line : kept.at("lines")) {
        exited();
        r.lines.push_back({text_of(line[0]), line[1]});
        // No process group of that id: the interrupt a line may bring goes nowhere.
        if (options.on_line)
            options.on_line(r.lines.back(), INT_MAX);
        k++;
    }
    exited();
    r.err = text_of(kept.at("err"));
    each_field(r, [&](const char *name, auto &field) {
        field = kept.at(name).get<std::remove_reference_t<decltype(field)>>();
    });
    r.view = view_of(kept.at("view"));
    return r;
}

// procrun::run, or its record or its playback, as the environment says.
inline procrun::Result run(const procrun::Options &options) {
    if (const char *dir = getenv("CD_REPLAY_RUNS"))
        return replay(options, dir);
    if (const char *dir = getenv("CD_RECORD_RUNS"))
        return record(options, dir);
    return procrun::run(options);
}

} // namespace cdreplay

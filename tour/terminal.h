// The tour in the terminal: each program's heading, its questions, its lines stamped as they
// arrive and the tour's notes among them, then the judgements, the timeline, the tallies, the
// figures and the score. It draws what the record holds and decides nothing.
#pragma once

#include "session.h"

#include <cstddef>

namespace tour {

class Terminal : public Listener {
  public:
    // `colour`: paint with escape sequences; `width`: wrap the tour's prose (0: through a pipe,
    // where each line stays whole); `progress`: a line of progress over the unseen runs.
    Terminal(const Record &record, bool colour, std::size_t width, bool progress)
        : record_(record), colour_(colour), width_(width), progress_(progress) {}

    void before_enter(const Showing &showing) override;
    void heading(const Showing &showing) override;
    void asking(const Question &question) override;
    void asked(const Showing &showing) override;
    void missing(const Showing &showing) override;
    void running(const Showing &showing) override;
    void printed(const procrun::Line &printed) override;
    void noted(const Note &note) override;
    void first_ended(const Showing &showing) override;
    void progress(int run, int runs) override;
    void progress_done() override;
    void run_failed(const Showing &showing, int run) override;
    void shown(const Showing &showing) override;
    void drawn(const Showing &showing) override;
    void error(const std::string &what) override;
    void ended(const Record &record) override;

  private:
    std::string paint(const char *code, const std::string &text) const;
    void say(const std::string &text, const char *code = "0", std::size_t indent = 0) const;
    void line(double at, const std::string &text, bool printed = false);
    void note(double at, const std::string &text);

    const Record &record_;
    bool colour_;
    std::size_t width_;
    bool progress_;
    // The stamp of the last line shown: lines are heard in order, and a stamp never goes back
    // even when the moment something was noticed (a program's exit) precedes a line still on
    // its way.
    double last_stamp_ = 0;
};

} // namespace tour

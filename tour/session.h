// A tour's session: runs the programs chosen, asks the quiz's questions, judges the answers by
// what the runs showed, tallies several runs, and puts all of it into the record. It prints
// nothing: a listener hears each step as it happens (the terminal shows it live).
#pragma once

#include "answers.h"
#include "record.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace tour {

// What the session tells as it goes, each once the record holds it.
class Listener {
  public:
    virtual ~Listener() = default;
    virtual void before_enter(const Showing &) {} // --step: Enter runs it
    virtual void heading(const Showing &) {}      // before its questions and its run
    virtual void asking(const Question &) {}
    virtual void asked(const Showing &) {}   // every question has been asked
    virtual void missing(const Showing &) {} // its program is not there
    virtual void running(const Showing &) {} // its first run is starting, shown
    virtual void printed(const procrun::Line &) {}
    virtual void noted(const Note &) {}
    virtual void first_ended(const Showing &) {} // how the first run ended, and after
    virtual void progress(int, int) {}           // run K of N, after the first, unseen
    virtual void progress_done() {}
    virtual void run_failed(const Showing &, int) {} // run K, after the first, failed
    virtual void shown(const Showing &) {}           // judged, tallied: all the runs are in
    virtual void drawn(const Showing &) {}           // drawn together with the one before
    virtual void error(const std::string &) {}       // the tour cannot go on
    virtual void ended(const Record &) {}            // the tour is over, or was ended
};

// How a run is done: procrun::run, or, in the tests, runs kept from before played back.
using Runner = std::function<procrun::Result(const procrun::Options &options)>;

struct Settings {
    bool step = false;
    std::string programs;  // the folder the programs are in
    std::size_t width = 0; // what the answers' prompts are wrapped to
    // A command watched: the terminal it runs on is this size (0: the runner's own), what
    // arrives on `input` is passed on to it, and `group` holds its process group while it runs,
    // so that a Ctrl-C can be passed on to it too.
    unsigned short rows = 0, columns = 0;
    int input = -1;
    volatile std::sig_atomic_t *group = nullptr;
};

class Session {
  public:
    Session(Record &record, Listener &listener, Answers &answers, Runner run,
            volatile std::sig_atomic_t *interrupted, Settings settings);

    // Shows every target in turn; the exit status the tour ends with.
    int tour(const std::vector<Target> &chosen);
    // Watches one command, and draws what it did however it ended; its exit status (128 + the
    // signal's number when one ended it; 124 when it timed out; 126 when it could not be run, 127
    // when there is no such command; 128 + the signal's number when one ended the tour).
    int watch(const Target &target);

  private:
    ShowResult show(Showing &showing);
    bool ask(Showing &showing);
    procrun::Options options_for(const Showing &showing) const;
    void ended(Run &run, const Demonstration &demo) const;
    Run run_once(const Showing &showing, bool shown);
    bool run_again(Showing &showing, bool &failed);
    void judge(Showing &showing);
    void tally(Showing &showing);
    void keep_only_what_it_showed(Showing &showing);
    void draw_together(const std::vector<Target> &chosen, std::size_t i);
    void observe_first(Showing &showing);
    const Showing *latest(const Demonstration *demonstration) const;
    std::optional<Shown> shown_by(const Showing &showing, const Question &question,
                                  std::size_t i) const;
    Showings showings(const Showing &showing, const Question &question) const;

    Record &record_;
    Listener &listener_;
    Answers &answers_;
    Runner run_;
    volatile std::sig_atomic_t *interrupted_;
    Settings settings_;
    const std::vector<Target> *chosen_ = nullptr;
    bool said_unreadable_ = false;
};

} // namespace tour

// The answers to the quiz, and the Enter of --step: typed on a terminal, where an answer of the
// wrong kind is asked again, or prepared one a line in a file or a pipe.
#pragma once

#include "quiz.h"

#include <csignal>
#include <string>

namespace tour {

// Reads the answers: typed on a terminal, or prepared in a file or a pipe.
class Answers {
  public:
    // `interrupted` becomes non-zero on Ctrl-C (a signal handler without SA_RESTART sets it).
    Answers(int fd, volatile std::sig_atomic_t *interrupted);
    bool terminal() const { return terminal_; }

    enum class Outcome { answered, unanswered, interrupted };
    struct Reply {
        Outcome outcome;
        std::string answer;
        std::string not_of_its_kind{}; // read, but no answer of the kind asked: left unanswered
    };
    // Prompts with "  > " and reads until the answer is of the right kind (on a terminal) or one
    // line has been read (otherwise, where a line of the wrong kind leaves it unanswered).
    Reply ask(const Question &question, std::size_t width);
    // Waits for Enter on a terminal; false when interrupted.
    bool wait_for_enter();
    // Forgets what was typed on the terminal since the last question (during a run, say), so
    // that a key pressed then does not answer the next one.
    void discard_typed() const;

  private:
    enum class Read { line, end, interrupted };
    Read read_line(std::string &line);

    int fd_;
    bool terminal_;
    bool ended_ = false;
    volatile std::sig_atomic_t *interrupted_;
};

} // namespace tour

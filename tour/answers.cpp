#include "answers.h"

#include "prose.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tour {

Answers::Answers(int fd, volatile std::sig_atomic_t *interrupted)
    : fd_(fd), terminal_(isatty(fd) != 0), interrupted_(interrupted) {}

// One byte at a time, so that nothing past the line is taken from whoever reads next.
Answers::Read Answers::read_line(std::string &line) {
    line.clear();
    if (ended_)
        return Read::end;
    for (;;) {
        // Waits in short steps: a Ctrl-C that lands just before the read is not missed.
        pollfd ready{fd_, POLLIN, 0};
        while (*interrupted_ == 0 && poll(&ready, 1, 100) == 0) {
        }
        if (*interrupted_ != 0)
            return Read::interrupted;
        char c;
        ssize_t n = read(fd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended_ = true;
            return line.empty() ? Read::end : Read::line;
        }
        if (c == '\n')
            return Read::line;
        line += c;
    }
}

Answers::Reply Answers::ask(const Question &question, std::size_t width) {
    for (;;) {
        fputs("  > ", stdout);
        fflush(stdout);
        std::string line;
        Read read = read_line(line);
        if (read == Read::interrupted) {
            fputs("\n", stdout);
            return {Outcome::interrupted, ""};
        }
        if (!line.empty() && line.back() == '\r') // a line of a file written with CRLF
            line.pop_back();
        if (!terminal_)
            puts(visible(line).c_str()); // as if typed, but nothing in it acts on the terminal
        else if (read == Read::end)
            fputs("\n", stdout); // Ctrl-D leaves the line open
        if (read == Read::end || line.find_first_not_of(" \t\r") == std::string::npos)
            return {Outcome::unanswered, ""};
        if (auto answer = accept(question, line))
            return {Outcome::answered, *answer};
        if (!terminal_)
            return {Outcome::unanswered, "", line};
        puts(wrap("    " + refusal(question, line), width, 6).c_str());
    }
}

void Answers::discard_typed() const {
    if (terminal_)
        tcflush(fd_, TCIFLUSH);
}

bool Answers::wait_for_enter() {
    std::string line;
    return read_line(line) != Read::interrupted;
}

} // namespace tour

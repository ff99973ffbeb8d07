// The tour's own prose (settings, what to watch, questions, judgements, legends): on a terminal it
// is wrapped at word boundaries to the terminal's width; through a pipe each line stays whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tour {

// The width to wrap to: the terminal's on standard output, or 0 (do not wrap).
std::size_t terminal_width();

// `text` broken at spaces so no line is wider than `width` where a word allows it, the lines after
// the first indented by `hanging` spaces. The spaces between words on one line are kept as they
// were (legends line up with them). A width of 0 leaves the text as it is.
std::string wrap(const std::string &text, std::size_t width, std::size_t hanging);

// `text` with its control characters shown, not obeyed: ^[ for an escape, ^@ for a NUL, ^M for a
// carriage return, and so on (a tab stays a tab); \u009b for a C1 control, \u202e for a
// bidirectional override or mark, \x9b for a byte alone an 8-bit terminal takes for one. What a
// program printed or an answer file held can then neither move the cursor, retitle or clear the
// terminal, cut a line short, nor show it in another order.
std::string visible(const std::string &text);

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is none: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or a code point past
// U+10FFFF. Where there is none, the trace and the page show U+FFFD.
std::size_t utf8_length(const std::string &text, std::size_t at);

// A command as a shell would need it typed: each argument bare, or in single quotes.
std::string shell_words(const std::vector<std::string> &argv);

// A span of time as the figures give it: "31 ms", "2.4 ms", "1.25 s".
std::string seconds(double value);

// A count with the word it counts: "1 CPU", "2 CPUs"; `many` where the plural is not `one` + "s".
template <typename Count>
std::string counted(Count n, const std::string &one, const std::string &many = "") {
    return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

} // namespace tour

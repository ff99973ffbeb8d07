// The handout: a tour, or a command watched, as one web page that needs nothing else — no
// network, no script, no font or image of its own but what is inline. Per program, in the order
// shown: its heading and what it does, the questions with the answers and the judgements, the
// lines with their stamps, what to watch, the timeline as a picture (a lane per thread, a band
// per state, the counters as step charts, the printed lines as marks), the figures, the
// comparison and the tallies; the score at the end. It draws what the record holds and decides
// nothing; what a program printed is text on it, never markup.
#pragma once

#include "record.h"

#include <ostream>
#include <string>

namespace tour {

void write_page(const Record &record, std::ostream &out);

// `text` as HTML text: its control characters made visible as the terminal shows them, the
// characters of markup escaped, and what is not UTF-8, or may not stand in a page, U+FFFD.
std::string html_text(const std::string &text);

} // namespace tour

// A timeline as a picture (inline SVG) for the page: a lane per thread or process with its name
// and ids, a band per state period in the state's colour and pattern, what no reading told drawn
// as not seen, the printed lines as marks on their lane (their text on hover), the counters as
// step charts under the lanes, and a time axis with its units. However many periods, a band is
// never narrower than a sliver of the picture: shorter periods are gathered into slivers, each
// state as wide as its time in them, so that what each lane spent in each state stays exact.
#pragma once

#include "activity.h"

#include <string>
#include <vector>

namespace tour {

// The patterns every picture's bands are filled with; once in a page, before the pictures.
std::string picture_patterns();

// The legend: each state drawn, with its colour and pattern, its mark and its name.
std::string picture_legend(const std::vector<const Activity *> &activities, const Drawn *drawn);

// One picture of the activities on one scale; with `drawn`, of the one activity only the rows it
// names. Each band carries its state (class sN) and the picture its scale (data-seconds-per-unit),
// so that what was drawn can be measured back.
std::string picture(const std::vector<const Activity *> &activities, const Drawn *drawn);

// A state's class in the page (s0 ... s9): its colour and pattern.
std::string class_of(State state);

// A state as the legend and the captions show it: a swatch of its colour and pattern, and its
// mark.
std::string swatch(State state);

} // namespace tour

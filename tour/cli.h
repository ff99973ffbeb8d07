// The tour's command line, apart from how a run is done, so that the tests can play back runs
// kept from before through the whole of it.
#pragma once

#include "session.h"

#include <string>

namespace tour {

// Runs the tour the arguments ask for, each run done by `run`, the programs found in
// `programs`; the exit status.
int tour_main(int argc, char **argv, const Runner &run, const std::string &programs);

} // namespace tour

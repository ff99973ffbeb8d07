// concurrency-tour: runs the ten demonstrations one after another and shows each at work.
//
// Every program runs on a pseudo-terminal of its own, so it behaves as it would on yours. Each
// line it prints is shown with the moment it arrived (+1.00s is one second after the start),
// and the tour adds what the bare output cannot show: the SIGINT that ends spawn-pause, the
// moment spawn-nowait's parent returns while its child lives on, a timeline of who did what
// when, the processor and wall time of the two pi programs side by side, and with --trace all of
// it as a trace file. With --quiz it first asks what the run will show, and afterwards judges
// each answer by what the run did show.
#include "cli.h"
#include "output_check.h"
#include "proc_run.h"

#include <cstdio>

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Only the programs beside the tour's own executable, wherever it was started from.
    return output_status("concurrency-tour",
                         tour::tour_main(argc, argv, procrun::run, procrun::self_dir()));
}

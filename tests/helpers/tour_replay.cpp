// The tour, its runs played back from files (or recorded to them): see replay.h.
#include "cli.h"
#include "output_check.h"
#include "replay.h"

#include <cstdio>

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return output_status("concurrency-tour",
                         tour::tour_main(argc, argv, cdreplay::run, CD_BIN_DIR));
}

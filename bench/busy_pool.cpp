// A long-lived pool of workers, for measuring what watching a large program costs: AT_ONCE threads
// at all times, each working 1 ms then sleeping 9 ms, each replaced by a new one when its life is
// over, so that LIVES threads come and go over SECONDS.
//   busy_pool SECONDS [AT_ONCE] [LIVES]     (default: 100 at once, 1000 over the run)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void *work(void *until) {
    auto deadline = *static_cast<Clock::time_point *>(until);
    while (Clock::now() < deadline) {
        auto busy_until = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < busy_until) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(9));
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 600;
    int at_once = argc > 2 ? atoi(argv[2]) : 100;
    int lives = argc > 3 ? atoi(argv[3]) : 1000;
    if (seconds <= 0 || at_once <= 0 || lives < at_once) {
        fprintf(stderr, "usage: busy_pool SECONDS [AT_ONCE] [LIVES >= AT_ONCE]\n");
        return 2;
    }
    auto span = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const Clock::time_point start = Clock::now(), end = start + span(seconds);
    // Each lives this long; the first ones' lives are staggered, so that one ends at a time.
    const Clock::duration life = span(seconds * at_once / lives);
    std::vector<pthread_t> slots(static_cast<std::size_t>(at_once));
    std::vector<Clock::time_point> until(slots.size());
    int started = 0;
    auto start_in = [&](std::size_t slot, Clock::time_point deadline) {
        until[slot] = std::min(deadline, end);
        if (pthread_create(&slots[slot], nullptr, work, &until[slot]) != 0)
            return false;
        std::string name = "worker-" + std::to_string(++started);
        pthread_setname_np(slots[slot], name.substr(0, 15).c_str()); // as long as a name may be
        return true;
    };
    for (std::size_t slot = 0; slot < slots.size(); slot++)
        if (!start_in(slot, start + life * static_cast<int>(slot + 1) / at_once))
            return 1;
    for (bool more = true; more;) {
        for (std::size_t slot = 0; slot < slots.size(); slot++) {
            pthread_join(slots[slot], nullptr);
            more = Clock::now() + std::chrono::milliseconds(10) < end;
            if (more && !start_in(slot, Clock::now() + life))
                return 1;
            if (!more)
                for (std::size_t rest = slot + 1; rest < slots.size(); rest++)
                    pthread_join(slots[rest], nullptr);
            if (!more)
                break;
        }
    }
    printf("%d threads over %.0f s, %d at once\n", started, seconds, at_once);
    return 0;
}

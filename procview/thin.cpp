// Thinning the readings of a long run: every other one left out, and the rest left as if it had
// never been taken. Nothing counted is lost: a thread's totals and a process's clock keep growing
// from one reading to the next, so what a reading left out showed, the next one kept shows too.
#include "proc_view.h"

#include <algorithm>

namespace procview {

void thin(View &view) {
    std::vector<double> &times = view.times;
    const std::size_t n = times.size();
    if (n < 3)
        return;
    // Readings 1, 3, 5, ... go; the first and the last stay. A reading that goes has a reading
    // kept on each side of it.
    auto goes = [&](std::size_t k) { return k % 2 == 1 && k + 1 < n; };
    // The index of the reading taken at `at`, if one was, and is let go.
    auto going = [&](double at, std::size_t &k) {
        k = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), at) -
                                     times.begin());
        return k < n && times[k] == at && goes(k);
    };

    std::size_t k = 0;
    for (Thread &thread : view.threads) {
        if (going(thread.since, k))
            thread.since = times[k - 1]; // not seen at it, so not at the one before either
        if (going(thread.gone_at, k))
            thread.gone_at = times[k + 1]; // first found gone by the next one kept
        std::vector<Sample> samples;
        for (std::size_t i = 0; i < thread.samples.size(); i++) {
            Sample sample = thread.samples[i];
            if (going(sample.at, k)) {
                bool last = i + 1 == thread.samples.size();
                if (last && thread.gone_at > 0) {
                    // Gone before the next reading kept: last seen at the one before, as it was
                    // then (what it did since, its process's clock tells).
                    if (!samples.empty() && samples.back().at < times[k - 1]) {
                        Sample then = samples.back();
                        then.at = times[k - 1];
                        samples.push_back(then);
                    }
                    continue;
                }
                sample.at = times[k + 1]; // what the next reading would have found
            }
            // One that reading did find holds all of the one moved onto it.
            if (!samples.empty() && samples.back().at == sample.at)
                samples.back() = sample;
            else
                samples.push_back(sample);
        }
        samples.shrink_to_fit();
        thread.samples = std::move(samples);
    }
    for (ProcessClock &clock : view.clocks) {
        std::vector<std::pair<double, std::uint64_t>> series;
        for (auto [at, ns] : clock.ended_ns) {
            if (going(at, k))
                at = times[k + 1];
            if (!series.empty() && series.back().first == at)
                series.back().second = ns;
            else
                series.emplace_back(at, ns);
        }
        series.shrink_to_fit();
        clock.ended_ns = std::move(series);
    }
    std::vector<double> kept;
    kept.reserve(n / 2 + 1);
    for (std::size_t i = 0; i < n; i++)
        if (!goes(i))
            kept.push_back(times[i]);
    times = std::move(kept);
}

} // namespace procview

// What quillmere-load counts of one step (grant, exchange or release), and its line of figures.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::load {

using Clock = std::chrono::steady_clock;

class StepFigures {
public:
    void sent(Clock::time_point when);
    // One request's end: ok, or the failure's name (its HTTP status, "0" for no answer at all,
    // "unsound" for a 200 whose answer could not be used). The latency counts when an answer came.
    void ended(Clock::time_point begun, Clock::time_point when, bool answered, bool ok,
               const std::string& failure);

    long sentCount() const { return sent_; }
    long okCount() const { return ok_; }
    const std::map<std::string, long>& failures() const { return failures_; }

    // One JSON line: step, sent, ok, failed (by name), rate (ok a second from the first request
    // sent to the last answer), p50_ms and p99_ms (of the requests that were answered), seconds.
    std::string line(std::string_view step) const;

private:
    long sent_ = 0, ok_ = 0;
    std::map<std::string, long> failures_;
    std::vector<double> milliseconds_;
    Clock::time_point first_{}, last_{};
};

// The nearest-rank percentile (0 < share <= 1) of the values; 0 for none.
double percentile(std::vector<double> values, double share);

}  // namespace qm::load

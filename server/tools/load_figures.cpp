/*
 * Gathers one step's requests as they begin and end, and turns them into a line of JSON. sent and
 * ended only add to the running counts and the list of latencies, while line works out the rate
 * and percentiles when asked and changes nothing.
 */
#include "server/tools/load_figures.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace qm::load {

void StepFigures::sent(Clock::time_point when) {
    if (sent_++ == 0) first_ = when;
}

void StepFigures::ended(Clock::time_point begun, Clock::time_point when, bool answered, bool ok,
                        const std::string& failure) {
    // Requests may end in another order than they began, so the latest end is kept.
    last_ = std::max(last_, when);
    if (answered) milliseconds_.push_back(std::chrono::duration<double, std::milli>(when - begun).count());
    if (ok) ++ok_;
    else ++failures_[failure];
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Four values at share 0.5 give rank 2, the second smallest; ten at 0.99 give 9.9, rounded up
    // to rank 10, the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string StepFigures::line(std::string_view step) const {
    const double seconds = sent_ ? std::chrono::duration<double>(last_ - first_).count() : 0;
    const auto rounded = [](double value) { return std::round(value * 1000) / 1000; };
    // Made an object at once, so a step without failures prints {} and not null.
    nlohmann::json failed = nlohmann::json::object();
    for (const auto& [name, count] : failures_) failed[name] = count;
    return nlohmann::json{{"step", step},
                          {"sent", sent_},
                          {"ok", ok_},
                          {"failed", failed},
                          {"rate", rounded(seconds > 0 ? static_cast<double>(ok_) / seconds : 0)},
                          {"p50_ms", rounded(percentile(milliseconds_, 0.5))},
                          {"p99_ms", rounded(percentile(milliseconds_, 0.99))},
                          {"seconds", rounded(seconds)}}
        .dump();
}

}  // namespace qm::load

// What each role counts for its operator, served in Prometheus' text format (0.0.4) on a loopback
// port of its own: how many, never who. Counters are atomics, so that grants made on the store's
// thread and the scrape on the connections' thread never wait for each other. A label is one of a
// fixed set of words chosen here, never text from a request.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http_server.h"

namespace qm::server {

class Count {
public:
    void add(std::uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
    std::uint64_t get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// One count for each reason of a fixed list; Reason is an enum whose values run from 0 to
// Labels.size() - 1, Labels their label words in that order.
template <class Reason, std::size_t N>
class CountsBy {
public:
    explicit constexpr CountsBy(const std::array<std::string_view, N>& labels) : labels_(labels) {}
    void add(Reason reason) { counts_.at(static_cast<std::size_t>(reason)).add(); }
    std::uint64_t get(Reason reason) const { return counts_.at(static_cast<std::size_t>(reason)).get(); }
    const std::array<std::string_view, N>& labels() const { return labels_; }
    std::uint64_t at(std::size_t index) const { return counts_.at(index).get(); }

private:
    const std::array<std::string_view, N>& labels_;
    std::array<Count, N> counts_{};
};

// Writes the text format: each metric's HELP and TYPE lines, then its samples.
class MetricsText {
public:
    void counter(std::string_view name, std::string_view help, std::uint64_t value);
    void gauge(std::string_view name, std::string_view help, std::uint64_t value);
    // One sample for every reason, zero ones included, so that a rate over any of them exists
    // from the first scrape.
    template <class Reason, std::size_t N>
    void counter(std::string_view name, std::string_view help, std::string_view label,
                 const CountsBy<Reason, N>& counts) {
        head(name, help, "counter");
        for (std::size_t i = 0; i < N; ++i) sample(name, label, counts.labels()[i], counts.at(i));
    }
    const std::string& text() const { return text_; }

private:
    void head(std::string_view name, std::string_view help, std::string_view type);
    void sample(std::string_view name, std::string_view label, std::string_view value, std::uint64_t count);
    std::string text_;
};

// The answer of a role's metrics port: GET /metrics is the text, anything else 404 or 405.
Answer metricsAnswer(const Request& request, const std::string& text);

}  // namespace qm::server

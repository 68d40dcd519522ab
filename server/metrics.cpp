/*
 * Builds one growing text in which each counter or gauge call adds a metric's two heading lines
 * and then its samples, and wraps a finished text as the HTTP answer to a scrape.
 */
#include "server/metrics.h"

namespace qm::server {

void MetricsText::head(std::string_view name, std::string_view help, std::string_view type) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::sample(std::string_view name, std::string_view label, std::string_view value,
                         std::uint64_t count) {
    // Label values are our own words (lowercase letters, digits, underscores and hyphens), which
    // the format takes as they are.
    text_.append(name);
    // An empty label leaves the braces out: "name 5" rather than "name{label="value"} 5".
    if (!label.empty()) text_.append("{").append(label).append("=\"").append(value).append("\"}");
    text_.append(" ").append(std::to_string(count)).append("\n");
}

void MetricsText::counter(std::string_view name, std::string_view help, std::uint64_t value) {
    head(name, help, "counter");
    sample(name, "", "", value);
}

void MetricsText::gauge(std::string_view name, std::string_view help, std::uint64_t value) {
    head(name, help, "gauge");
    sample(name, "", "", value);
}

Answer metricsAnswer(const Request& request, const std::string& text) {
    // Without a '?' find gives npos and substr keeps the whole target; "/metrics?x=1" becomes
    // "/metrics".
    const std::string path = request.target.substr(0, request.target.find('?'));
    // The path is judged before the method, so a POST to another path gets 404, not 405.
    if (path != "/metrics") return errorAnswer(404, "there is nothing at this address");
    if (request.method != "GET") return errorAnswer(405, "this address does not take that method");
    Answer answer{200, text};
    answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
    return answer;
}

}  // namespace qm::server

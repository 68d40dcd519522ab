// quillmere-load: a bounded load on a quillmere-server of one's own test, through the client's
// own sequence (grant, exchange, release), with many client keys. Prints one JSON line a step
// (and one per account, one for the run) for benchmarks to read.
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keys/validators.h"
#include "keys/wipe.h"
#include "server/tools/load_run.h"

namespace {

using namespace qm::load;

// The limits are written out by hand here, while the checks use kMaxRequests, kMaxSeconds and
// kMaxConcurrency: a changed constant needs this text changed too.
constexpr const char* kHelp = R"(quillmere-load: a bounded load on a quillmere-server under test.

Usage:
  quillmere-load --service URL [options]

  --service URL        the service, as http:// or https://ADDRESS:PORT (loopback or a test
                       network's documentation range only: never a real service)
  --accounts FILE      account keys, one a line, taken in turn by the clients (a real account has
                       a daily grant limit); without it no account key is sent
  --exit ID            the exit asked for; without it the service chooses
  --ca FILE            the authority that signed the servers' certificates
  --clients N          clients, each with a WireGuard key of its own (1 by default)
  --concurrency N      requests under way at once (1 by default, at most 256)
  --rate N             clients begun a second at most (as fast as it goes by default)
  --seconds N          the run's time limit (30 by default, at most 60)
  --steps LIST         grant, grant,exchange, or grant,exchange,release (the default)
  --release WHEN       end: every release after the last exchange (default); after: each right
                       after its exchange
  --places FILE        writes "PUBLIC-KEY ADDRESS" for each place given (no secret)

At most 100,000 requests a run. Output: a JSON line per step (step, sent, ok, failed by status
with "0" for no answer and "unsound" for an answer that could not be used, rate, p50_ms, p99_ms,
seconds), a line per account (account, granted, refused), and a last line for the run.
)";

// The account keys, each checked; the file's bytes wiped once split.
std::vector<qm::SecretText> readAccounts(const std::string& file) {
    constexpr std::size_t kMaxBytes = 1 << 20;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("the accounts file " + file + " cannot be read");
    qm::SecretText text;
    // Reads at most one byte past the limit, which is enough to tell a file of exactly 1 MiB,
    // which passes, from a larger one.
    for (char c; text.size() <= kMaxBytes && in.get(c);) text += c;
    if (text.size() > kMaxBytes) throw std::runtime_error("the accounts file " + file + " is larger than 1 MiB");
    std::vector<qm::SecretText> accounts;
    std::string_view rest = text.view();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // On a last line without a newline, end is npos: substr then takes all that is left, and
        // rest becomes empty, which ends the loop.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Files with CRLF line ends are accepted; a line holding nothing else counts as blank and
        // is skipped.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!qm::isAccountKey(line))
            throw std::runtime_error("line " + std::to_string(accounts.size() + 1) + " of " + file +
                                     " is not an account key (64 hex digits)");
        accounts.emplace_back(line);
    }
    // An empty list would later mean a run that sends no account key at all, so a file of blank
    // lines is refused instead.
    if (accounts.empty()) throw std::runtime_error("the accounts file " + file + " holds no account key");
    return accounts;
}

// Takes a whole, non-negative decimal number. For "12x" stol stops after 2 of 3 characters, so the
// lengths differ; for empty or overflowing text it throws and value keeps its -1. Both end in the
// same refusal.
long number(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    long value = -1;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
    }
    if (used != text.size() || value < 0) throw std::invalid_argument(option + " takes a number");
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // Help that was asked for is a success; help shown because no words were given exits with 2,
    // as other usage errors do.
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        std::cout << kHelp;
        return words.empty() ? 2 : 0;
    }
    Plan plan;
    std::string placesFile;
    try {
        std::map<std::string, std::string> options;
        // Words are taken in pairs, an option and its value, so an odd word at the end is refused.
        for (std::size_t i = 0; i < words.size(); i += 2) {
            if (i + 1 >= words.size() || !words[i].starts_with("--"))
                throw std::invalid_argument("\"" + words[i] + "\" is not an option with a value: see --help");
            if (!options.emplace(words[i], words[i + 1]).second)
                throw std::invalid_argument(words[i] + " is given twice");
        }
        // The map gives the options in alphabetical order, not as typed: "--release" always comes
        // before "--steps". A setting that depends on another option must therefore wait until
        // this loop is over.
        for (const auto& [option, value] : options) {
            if (option == "--service") plan.service = value;
            else if (option == "--exit") plan.exit = value;
            else if (option == "--ca") plan.authority = value;
            else if (option == "--places") placesFile = value;
            else if (option == "--clients") plan.clients = number(option, value);
            else if (option == "--concurrency") plan.concurrency = static_cast<int>(std::min(number(option, value), 100000L));
            else if (option == "--rate") plan.rate = static_cast<double>(number(option, value));
            else if (option == "--seconds") plan.seconds = static_cast<int>(std::min(number(option, value), 100000L));
            else if (option == "--accounts") plan.accounts = readAccounts(value);
            else if (option == "--steps") {
                // The release setting may stay as it is here, because each place that looks at it
                // tests exchange first.
                if (value == "grant") plan.exchange = false;
                else if (value == "grant,exchange") plan.release = Release::Never;
                else if (value != "grant,exchange,release")
                    throw std::invalid_argument("--steps is grant, grant,exchange or grant,exchange,release");
            } else if (option == "--release") {
                // Only checked here; the value takes effect after the loop, once the steps are
                // known.
                if (value != "end" && value != "after") throw std::invalid_argument("--release is end or after");
            } else {
                throw std::invalid_argument("there is no option " + option + ": see --help");
            }
        }
        // Changes only the default End. With "--steps grant,exchange" the setting is Never by now,
        // and "--release after" must not bring the releases back.
        if (options.count("--release") && options["--release"] == "after" && plan.release == Release::End)
            plan.release = Release::After;
        // Trailing slashes are then dropped, since the request's path, which begins with a slash,
        // is appended to this address.
        if (plan.service.empty()) throw std::invalid_argument("--service is needed");
        while (plan.service.ends_with('/')) plan.service.pop_back();
        if (!plan.exit.empty() && !qm::isExitId(plan.exit)) throw std::invalid_argument("--exit is not an exit id");
        // Counts every step of every client: 40000 clients with all three steps would be 120000
        // requests, so the plan is refused before anything is sent.
        if (requestsOf(plan) > kMaxRequests)
            throw std::invalid_argument("that would be " + std::to_string(requestsOf(plan)) +
                                        " requests: a run sends at most 100000");
        if (plan.seconds > kMaxSeconds) throw std::invalid_argument("a run lasts at most 60 seconds");
    } catch (const std::exception& error) {
        std::cerr << "quillmere-load: " << error.what() << "\n";
        return 2;
    }
    // From here on 2 still means a plan that run refused (invalid_argument), while 1 means that
    // the run itself failed or was stopped.
    try {
        std::ofstream places;
        if (!placesFile.empty()) {
            // Opened before the run, so that a path that cannot be written costs no requests.
            places.open(placesFile, std::ios::trunc);
            if (!places) throw std::runtime_error("the places file " + placesFile + " cannot be written");
        }
        const Outcome outcome = run(plan, placesFile.empty() ? nullptr : &places);
        std::cout << outcome.grant.line("grant") << "\n";
        // Steps that the plan leaves out get no line, rather than a line of zeros.
        if (plan.exchange) std::cout << outcome.exchange.line("exchange") << "\n";
        if (plan.exchange && plan.release != Release::Never) std::cout << outcome.release.line("release") << "\n";
        for (std::size_t i = 0; i < outcome.accounts.size(); ++i) {
            nlohmann::json refused = nlohmann::json::object();
            for (const auto& [status, count] : outcome.accounts[i].refused) refused[status] = count;
            // An account is named by its position in the file, from 1, so the key itself does not
            // reach the output.
            std::cout << nlohmann::json{{"account", i + 1}, {"granted", outcome.accounts[i].granted}, {"refused", refused}}.dump()
                      << "\n";
        }
        nlohmann::json last{{"run", outcome.stopped ? "stopped" : "done"},
                            {"clients", plan.clients},
                            {"unfinished", outcome.unfinished},
                            {"seconds", std::round(outcome.seconds * 1000) / 1000}};
        if (outcome.stopped) last["why"] = *outcome.stopped;
        // Flushed here, so the figures are already out if the check of the places file below
        // throws.
        std::cout << last.dump() << std::endl;
        // Writes are buffered, so a full disk may show only at the flush. An earlier failed write
        // is caught too, as the stream stays in its failed state.
        if (places.is_open() && !places.flush()) throw std::runtime_error("the places file " + placesFile + " could not be written");
        return outcome.stopped ? 1 : 0;
    } catch (const std::invalid_argument& error) {
        std::cerr << "quillmere-load: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "quillmere-load: " << error.what() << "\n";
        return 1;
    }
}

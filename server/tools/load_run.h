// quillmere-load's run: many clients, each with its own WireGuard key, going through the client's
// own sequence against a service and its tunnel servers: a grant, the exchange of a fresh
// ML-KEM-768 key for a place (the answer's ciphertext decapsulated, the place checked as the
// client checks it), and later the release. Every request is a new connection, as a client's is.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "keys/secret_text.h"
#include "server/tools/load_figures.h"

namespace qm::load {

// The hard bounds: a run never sends more requests, nor lasts longer, however it is asked.
inline constexpr long kMaxRequests = 100000;
inline constexpr int kMaxSeconds = 60;
inline constexpr int kMaxConcurrency = 256;

enum class Release { Never, After, End };

struct Plan {
    std::string service;              // the service's base URL
    std::string exit;                 // the exit asked for; empty lets the service choose
    std::vector<SecretText> accounts; // account keys, taken in turn; none sends no bearer
    std::string authority;            // the CA file for https; empty: the system's
    long clients = 1;
    int concurrency = 1;
    double rate = 0;                  // clients begun a second at most; 0 for as fast as it goes
    int seconds = 30;
    bool exchange = true;
    Release release = Release::End;
};

struct AccountFigures {
    long granted = 0;
    std::map<std::string, long> refused;  // by status, "0" for no answer
};

struct Outcome {
    StepFigures grant, exchange, release;
    std::vector<AccountFigures> accounts;
    long unfinished = 0;  // clients whose steps the time limit cut short
    double seconds = 0;
    std::optional<std::string> stopped;  // why the run stopped early, when it did
};

// The requests a plan would send at most.
long requestsOf(const Plan& plan);

// Runs the plan; writes "PUBLIC-KEY ADDRESS" to places for every place an exchange gave (no
// secret: the preshared key stays in this process and is wiped). Throws a sentence when the run
// cannot begin.
Outcome run(const Plan& plan, std::ostream* places);

}  // namespace qm::load

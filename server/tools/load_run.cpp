/*
 * Takes many simulated clients through grant, exchange and release from a single thread, with
 * libcurl's multi interface. run checks the plan and hands it to a Runner, whose loop lets fill
 * start what the concurrency and pace allow, and finish judge each answer, count it and queue the
 * client's next step. A client is known by its index in clients_, which moves from next_ through
 * exchanges_ to releases_ as its steps succeed. After the deadline or a stop nothing new begins,
 * but requests under way are waited for.
 */
#include "server/tools/load_run.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "base/errors.h"
#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/wipe.h"
#include "keys/wireguard_keys.h"
#include "servers/api.h"
#include "servers/exchange.h"
#include "server/tools/load_targets.h"

namespace qm::load {
namespace {

constexpr std::size_t kMaxAnswerBytes = 1 << 20;
// The longest one request may take; start shortens it when the run's deadline is nearer.
constexpr long kRequestMilliseconds = 10000;
constexpr long kPollMilliseconds = 20;

enum class Step { Grant, Exchange, Release };

// What one simulated client carries from step to step. The grant is set by finish when the first
// answer is sound, and start relies on it for both later steps.
struct Client {
    std::string publicKey;
    // Index into the plan's accounts; it stays 0 and unused when there are none.
    std::size_t account = 0;
    std::optional<servers::Grant> grant;
    std::unique_ptr<QuantumKeyPair> pair;  // while its exchange is under way; wiped as it goes
};

// One request under way. libcurl keeps plain pointers to this object, its body and its header
// list, so it must neither move nor die before its handle is done: hence the unique_ptr in
// running_.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::string received;
    bool oversized = false;
    Step step = Step::Grant;
    std::size_t client = 0;
    Clock::time_point begun{};
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // Taking fewer bytes than offered makes libcurl abort the transfer. This holds for an answer
    // that does not announce its length, which CURLOPT_MAXFILESIZE_LARGE cannot refuse beforehand.
    if (transfer.received.size() + bytes > kMaxAnswerBytes) {
        transfer.oversized = true;
        return 0;
    }
    transfer.received.append(data, bytes);
    return bytes;
}

// libcurl keeps its own copies of the header lines, the bearer among them: wiped before freed.
void freeHeaders(curl_slist*& list) {
    for (curl_slist* item = list; item; item = item->next) wipe(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
    list = nullptr;
}

// Owns the libcurl handles and all state of one run. It is good for one call of go, which moves
// the outcome away.
class Runner {
public:
    Runner(const Plan& plan, std::ostream* places) : plan_(plan), places_(places) {
        multi_ = curl_multi_init();
        if (!multi_) throw std::runtime_error("libcurl could not start");
        // One entry per account, in the plan's order, so a client's account index fits both lists.
        outcome_.accounts.resize(plan.accounts.size());
        clients_.resize(static_cast<std::size_t>(plan.clients));
    }
    ~Runner() {
        // Transfers are left here only when an exception ended go, as its loop does not break
        // while any run. Each handle leaves the multi handle before it is cleaned up, and its
        // headers are freed last because it points at them.
        for (auto& [easy, transfer] : running_) {
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            freeHeaders(transfer->headers);
        }
        for (CURL* easy : idle_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    Outcome go() {
        begun_ = Clock::now();
        deadline_ = begun_ + std::chrono::seconds(plan_.seconds);
        for (;;) {
            const auto now = Clock::now();
            if (!outcome_.stopped && now < deadline_) fill(now);
            // Tested after fill, which may just have started something. Requests still running at
            // the deadline are drained first; start has limited their timeouts to the time that
            // was left, so this is short.
            if (running_.empty() && (outcome_.stopped || now >= deadline_ || nothingLeft())) break;
            int still = 0;
            curl_multi_perform(multi_, &still);
            int queued = 0;
            // Both fields are read before finish is entered, which matters because removing the
            // handle there makes the message invalid.
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued))
                if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
            if (running_.empty()) {
                // Waiting for the pace: nothing to poll.
                if (!nothingLeft()) std::this_thread::sleep_for(waitFor(Clock::now()));
                continue;
            }
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitFor(Clock::now()).count()), nullptr);
        }
        outcome_.seconds = std::chrono::duration<double>(Clock::now() - begun_).count();
        outcome_.unfinished = plan_.clients - done_;
        // The move is spelled out because a member, unlike a local variable, is copied on return.
        return std::move(outcome_);
    }

private:
    StepFigures& figures(Step step) {
        return step == Step::Grant ? outcome_.grant : step == Step::Exchange ? outcome_.exchange : outcome_.release;
    }

    bool nothingLeft() const {
        // Says nothing of requests under way, which may still queue more work: go relies on it
        // only when running_ is empty.
        return next_ >= clients_.size() && exchanges_.empty() && releases_.empty();
    }

    // Until the next client may begin, at most a poll's length.
    std::chrono::milliseconds waitFor(Clock::time_point now) const {
        std::chrono::milliseconds wait(kPollMilliseconds);
        if (plan_.rate > 0 && next_ < clients_.size()) {
            const auto due = paced(next_);
            // Rounded up so as not to wake just before the client is due: 2.3 ms to go becomes 3
            // ms.
            if (due > now) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
            else wait = std::chrono::milliseconds(0);
        }
        // An overdue client gives 0, raised to 1 ms here so that the loop does not spin while it
        // cannot start yet.
        return std::max(wait, std::chrono::milliseconds(1));
    }

    // Counted from the run's start, not from the client before, so a delay is caught up and does
    // not add up. At 50 a second client 10 is due after 0.2 s. The rate must be above 0, which
    // both callers test first.
    Clock::time_point paced(std::size_t client) const {
        return begun_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(client) / plan_.rate));
    }

    // Starts what may start now: a client's next step before a new client, a new client when its
    // pace allows, the releases kept for the end once every exchange is over.
    void fill(Clock::time_point now) {
        while (running_.size() < static_cast<std::size_t>(plan_.concurrency)) {
            if (!exchanges_.empty()) {
                start(Step::Exchange, exchanges_.front());
                exchanges_.pop_front();
            } else if (plan_.release == Release::After && !releases_.empty()) {
                start(Step::Release, releases_.front());
                releases_.pop_front();
            } else if (next_ < clients_.size() && (plan_.rate <= 0 || paced(next_) <= now)) {
                start(Step::Grant, next_++);
            } else if (!releases_.empty() && next_ >= clients_.size() && working_ == 0) {
                start(Step::Release, releases_.front());
                releases_.pop_front();
            } else {
                break;
            }
        }
    }

    void start(Step step, std::size_t index) {
        Client& client = clients_[index];
        auto transfer = std::make_unique<Transfer>();
        transfer->step = step;
        transfer->client = index;
        std::string url, method = "POST";
        nlohmann::json body;
        switch (step) {
        case Step::Grant:
            // A key pair as the client makes one; only its public half is needed here.
            client.publicKey = *publicKeyOf(newPrivateKey());
            body = {{"key", client.publicKey}};
            if (!plan_.exit.empty()) body["exit"] = plan_.exit;
            url = plan_.service + "/v1/vpn/grant";
            // Accounts are taken in turn: with three of them, client 4 gets index 1, the second.
            if (!plan_.accounts.empty()) client.account = index % plan_.accounts.size();
            break;
        case Step::Exchange:
            // Kept in the client, as finish needs the same pair to read the answer.
            client.pair = std::make_unique<QuantumKeyPair>();
            newQuantumKeyPair(*client.pair);
            body = {{"grant", client.grant->grant},
                    {"kem", base64Encode(client.pair->encapsulationKey.data(), client.pair->encapsulationKey.size())}};
            // This address comes from the service's answer; finish queues the client only after
            // targetProblem has passed it.
            url = client.grant->peers;
            break;
        case Step::Release:
            body = {{"grant", client.grant->grant}};
            url = client.grant->peers;
            method = "DELETE";
            break;
        }
        transfer->body = body.dump();

        bool ok = true;
        const auto header = [&](const char* line) {
            // A failed append returns null and leaves the old list whole, so the list is kept for
            // freeing and only ok records the failure.
            curl_slist* longer = curl_slist_append(transfer->headers, line);
            ok = ok && longer;
            if (longer) transfer->headers = longer;
        };
        header("Content-Type: application/json");
        // An empty value removes the header. libcurl could otherwise announce a larger body and
        // wait for a "100 Continue", which would distort the latencies.
        header("Expect:");
        // Only the grant request carries the account key; exchange and release present the grant
        // instead.
        if (step == Step::Grant && !plan_.accounts.empty()) {
            SecretText authorization("Authorization: Bearer ");
            authorization += plan_.accounts[client.account].view();
            // curl_slist_append reads a C string, so the text needs its own terminator.
            authorization += '\0';
            header(authorization.data());
        }
        CURL* easy = idle_.empty() ? curl_easy_init() : idle_.back();
        if (!idle_.empty()) idle_.pop_back();
        if (!easy || !ok) {
            // Put back among the idle handles, where the destructor will find it.
            if (easy) idle_.push_back(easy);
            freeHeaders(transfer->headers);
            throw std::runtime_error("libcurl had no memory for a request");
        }
        transfer->easy = easy;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        // After the first failure the remaining options are skipped, and one test below covers
        // them all. The call is variadic and converts nothing, so numbers must be passed as long
        // or curl_off_t exactly.
        const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // A given authority replaces the system's: the default directory is cleared too, or
        // certificates from there could still be accepted.
        if (!plan_.authority.empty()) {
            set(CURLOPT_CAINFO, plan_.authority.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(CURLOPT_CA_CACHE_TIMEOUT, 3600L);
        // Every client is another machine: a new connection and a new TLS session each time.
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_USERAGENT, "quillmere-load");
        set(CURLOPT_TIMEOUT_MS, std::clamp<long>(static_cast<long>(left), 1L, kRequestMilliseconds));
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
        set(CURLOPT_HTTPHEADER, transfer->headers);
        set(CURLOPT_WRITEFUNCTION, &receive);
        set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
        set(CURLOPT_POSTFIELDS, transfer->body.c_str());
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!ok || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            // Not put back among the idle ones, since its options may point into the transfer that
            // is about to die.
            curl_easy_cleanup(easy);
            freeHeaders(transfer->headers);
            throw std::runtime_error("libcurl refused a request's settings");
        }
        // Taken after the keys and settings are made, so that work does not count as latency.
        transfer->begun = Clock::now();
        figures(step).sent(transfer->begun);
        // Releases are not counted: those kept for the end wait for 0 here, and counting them
        // would let only one go at a time.
        if (step != Step::Release) ++working_;
        running_.emplace(easy, std::move(transfer));
    }

    void finish(CURL* easy, CURLcode result) {
        auto found = running_.find(easy);
        if (found == running_.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        running_.erase(found);
        const auto ended = Clock::now();
        long status = 0;
        // A failed, timed out or oversized transfer keeps status 0, which is counted as "0" and as
        // not answered.
        if (result == CURLE_OK && !transfer->oversized) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_multi_remove_handle(multi_, easy);
        // Clears the pointers into this transfer before the handle is reused and before the header
        // list is freed.
        curl_easy_reset(easy);
        idle_.push_back(easy);
        freeHeaders(transfer->headers);
        if (transfer->step != Step::Release) --working_;

        Client& client = clients_[transfer->client];
        std::string failure = status == 200 ? "" : std::to_string(status);
        bool more = false;
        // Exceptions are off, so a body that is not JSON, such as an error page, gives a discarded
        // value and does not end the run.
        const auto answer = nlohmann::json::parse(transfer->received, nullptr, false, false);
        switch (transfer->step) {
        case Step::Grant:
            if (status == 200) {
                try {
                    client.grant = servers::grantFrom(answer);
                } catch (const std::exception&) {
                    failure = "unsound";
                }
            }
            if (failure.empty()) {
                // A stop keeps go from calling fill again, so clients already queued go no
                // further. This grant itself still counts as granted.
                if (auto problem = targetProblem(client.grant->peers)) {
                    // The service sends us somewhere we will not go: nothing more is sent anywhere.
                    outcome_.stopped = "the grant's peers address is not for a load test: " + *problem;
                } else if (plan_.exchange) {
                    exchanges_.push_back(transfer->client);
                    more = true;
                }
            }
            if (!plan_.accounts.empty()) {
                AccountFigures& account = outcome_.accounts[client.account];
                if (failure.empty()) ++account.granted;
                else ++account.refused[failure];
            }
            break;
        case Step::Exchange:
            if (status == 200) {
                try {
                    const Place place = servers::placeFrom(answer, *client.pair, *client.grant);
                    // Thrown only to reach the handler below, so an unusable place is counted like
                    // an answer that cannot be read.
                    if (!usable(place) || place.presharedKey.empty()) throw std::runtime_error("unusable");
                    if (places_) *places_ << client.publicKey << ' ' << place.address << '\n';
                } catch (const std::exception&) {
                    failure = "unsound";
                }
            }
            // Dropped whether or not the exchange succeeded, so key pairs exist only for exchanges
            // under way.
            client.pair.reset();
            if (failure.empty() && plan_.release != Release::Never) {
                releases_.push_back(transfer->client);
                more = true;
            }
            break;
        case Step::Release:
            break;
        }
        // Comes after the switch because only that can find a 200 "unsound"; such an answer adds a
        // latency but no ok. The end time was taken before parsing, so our own checks are left
        // out.
        figures(transfer->step).ended(transfer->begun, ended, status != 0, failure.empty(), failure);
        // Without a queued next step the client is over, whether it completed, failed or was
        // stopped.
        if (!more) ++done_;
    }

    // A reference: the plan must outlive the Runner, as it does in run.
    const Plan& plan_;
    std::ostream* places_;
    CURLM* multi_ = nullptr;
    std::vector<CURL*> idle_;
    std::map<CURL*, std::unique_ptr<Transfer>> running_;
    std::vector<Client> clients_;
    std::deque<std::size_t> exchanges_, releases_;
    std::size_t next_ = 0;
    long working_ = 0;  // grants and exchanges under way
    long done_ = 0;     // clients whose last step has ended
    Clock::time_point begun_{}, deadline_{};
    Outcome outcome_;
};

}  // namespace

long requestsOf(const Plan& plan) {
    // The most a plan can send, as if each step succeeded: 1000 clients make 3000 requests with
    // all steps and 1000 with grants alone. A failed step only lessens it.
    const long steps = 1 + (plan.exchange ? 1 : 0) + (plan.exchange && plan.release != Release::Never ? 1 : 0);
    return plan.clients * steps;
}

Outcome run(const Plan& plan, std::ostream* places) {
    if (plan.clients < 1 || requestsOf(plan) > kMaxRequests)
        throw std::invalid_argument("a run sends at most " + std::to_string(kMaxRequests) + " requests");
    if (plan.seconds < 1 || plan.seconds > kMaxSeconds)
        throw std::invalid_argument("a run lasts at most " + std::to_string(kMaxSeconds) + " seconds");
    if (plan.concurrency < 1 || plan.concurrency > kMaxConcurrency)
        throw std::invalid_argument("at most " + std::to_string(kMaxConcurrency) + " requests at once");
    // Every check on the plan comes before libcurl is started, so a refused plan sends nothing.
    if (auto problem = targetProblem(plan.service)) throw std::invalid_argument(*problem);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
    Runner runner(plan, places);
    return runner.go();
}

}  // namespace qm::load

#include "server/service.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <iostream>

#include "base/utc_today.h"
#include "keys/random.h"
#include "keys/validators.h"
#include "server/client_address.h"
#include "server/postgres_store.h"
#include "server/requests.h"

namespace qm::server {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// A tunnel server counts as it last answered while that answer is at most kHealthFresh old, and
// as down after. Only an answer renews it, stamped when it arrives, so one that stops answering
// is down at most kHealthFresh after its last answer, which came before it stopped: within 30 s.
// It is up again with the first answer after it comes back, at most kHealthEvery plus
// kHealthTimeout later. A poll gives up before the next starts, so polls never pile up; and a
// healthy server's answers arrive at most kHealthEvery + kHealthTimeout apart, so even two lost
// in a row leave it fresh and the list does not flicker.
constexpr auto kHealthEvery = std::chrono::seconds(10);
constexpr auto kHealthTimeout = std::chrono::seconds(5);
constexpr auto kHealthFresh = std::chrono::seconds(30);
static_assert(kHealthTimeout < kHealthEvery);
static_assert(2 * kHealthEvery + kHealthTimeout < kHealthFresh);
constexpr int kMaxChats = 16;
constexpr std::size_t kMaxQuestionBytes = 4096;
constexpr int kMaxWaiting = 256;

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

Service::Service(asio::io_context& io, const ServiceSettings& settings)
    : io_(io),
      settings_(settings),
      accounts_(openAccounts(settings)),
      signing_(SigningKey::fromFile(settings.signingKey)),
      exitTls_(clientTls(settings.exitAuthority.string())),
      chatTls_(clientTls("")),
      timer_(io),
      seen_(settings.exits.size()),
      anonymous_(settings.anonymousGrantsPerHour, settings.anonymousGrantsBurst),
      lastPolls_(settings.exits.size()) {
    // Blocks with the same id are one exit's tunnel servers.
    for (std::size_t i = 0; i < settings_.exits.size(); ++i) {
        auto pool = std::find_if(pools_.begin(), pools_.end(), [&](const Pool& known) {
            return settings_.exits[known.first].id == settings_.exits[i].id;
        });
        if (pool == pools_.end()) pools_.push_back({i, {i}});
        else pool->servers.push_back(i);
    }
    if (accounts_->remote()) {
        storeThread_.emplace(1);
        // The tables are made now when the database is there; when not, at the first grant it is.
        try {
            accounts_->connect();
        } catch (const StoreError& failure) {
            storeFailed(failure);
        }
    }
}

Service::~Service() {
    // A grant still waiting for the database is dropped; the one it is on ends within its bounds.
    if (storeThread_) {
        storeThread_->stop();
        storeThread_->join();
    }
}

void Service::setHealth(std::size_t server, Health health, std::chrono::steady_clock::time_point when,
                        int peers, int capacity, std::string serverKey, std::size_t blocked) {
    const std::lock_guard lock(seenLock_);
    seen_.at(server) = {health, peers, capacity, 0, when, std::move(serverKey), blocked};
}

Service::Health Service::serverHealth(std::size_t server) const {
    const Seen& seen = seen_.at(server);
    if (std::chrono::steady_clock::now() - seen.when > kHealthFresh) return Health::Down;
    return seen.health;
}

Service::Health Service::healthOf(const Pool& pool) const {
    const std::lock_guard lock(seenLock_);
    Health health = Health::Down;
    for (std::size_t server : pool.servers) {
        const Health one = serverHealth(server);
        if (one == Health::Up) return Health::Up;
        if (one == Health::Full) health = Health::Full;
    }
    return health;
}

bool Service::blocksOf(const Pool& pool) const {
    const std::lock_guard lock(seenLock_);
    bool any = false;
    for (std::size_t server : pool.servers) {
        if (serverHealth(server) == Health::Down) continue;
        if (seen_[server].blocked == 0) return false;
        any = true;
    }
    return any;
}

std::optional<std::size_t> Service::leastLoaded(const Pool& pool, const std::string& elsewhere) const {
    const std::lock_guard lock(seenLock_);
    std::optional<std::size_t> best;
    // Loads compared as fractions, crosswise, without rounding; the first configured wins a tie.
    auto load = [&](std::size_t server) {
        const Seen& seen = seen_[server];
        return std::pair<std::int64_t, std::int64_t>{seen.peers + seen.granted, std::max(seen.capacity, 1)};
    };
    for (std::size_t server : pool.servers) {
        if (serverHealth(server) != Health::Up) continue;
        if (!elsewhere.empty() && seen_[server].serverKey == elsewhere) continue;
        if (best) {
            const auto [peers, capacity] = load(server);
            const auto [bestPeers, bestCapacity] = load(*best);
            if (peers * bestCapacity >= bestPeers * capacity) continue;
        }
        best = server;
    }
    return best;
}

void Service::startPolling() {
    poll();
}

void Service::stopPolling() { timer_.cancel(); }

void Service::poll() {
    for (std::size_t i = 0; i < settings_.exits.size(); ++i)
        fetch(io_, exitTls_, "GET", settings_.exits[i].health, "", kHealthTimeout,
              [this, i](Fetched answer) { polled(i, readHealth(answer)); });
    timer_.expires_after(kHealthEvery);
    timer_.async_wait([this](boost::system::error_code error) {
        if (!error) poll();
    });
}

void Service::polled(std::size_t server, const HealthReading& reading) {
    polls_.add();
    if (reading.answered)
        setHealth(server, reading.full ? Health::Full : Health::Up, std::chrono::steady_clock::now(),
                  reading.peers, reading.capacity, reading.serverKey, reading.blocklist);
    else
        pollFailures_.add(reading.failure);
    // Said once when it changes, not every 10 s: the first failure, another one, and the answer
    // that ends them.
    LastPoll& last = lastPolls_.at(server);
    const LastPoll now{true, reading.answered, reading.failure, reading.status};
    const bool changed = !last.known || last.answered != now.answered ||
                         (!now.answered && (last.failure != now.failure || last.status != now.status));
    if (changed && !now.answered)
        std::cerr << "service: " << tunnelServerName(settings_, server) << " is down to the service: "
                  << pollFailureSentence(reading, !settings_.exitAuthority.empty()) << "\n";
    else if (changed && last.known)
        std::cerr << "service: " << tunnelServerName(settings_, server) << " answers its health polls again\n";
    last = now;
}

void Service::handle(const Request& request, Respond respond) {
    const std::string path = pathOf(request.target);
    if (path == "/v1/vpn/exits" && request.method == "GET") return respond(exits());
    if (path == "/v1/vpn/grant" && request.method == "POST") {
        if (!storeThread_) return respond(grant(request));
        if (waiting_ >= kMaxWaiting)
            return respond(refused(GrantRefusal::Busy, errorAnswer(503, "the service is busy: ask again in a moment")));
        ++waiting_;
        return boost::asio::post(*storeThread_, [this, request, respond = std::move(respond)] {
            Answer answer = errorAnswer(500, "the service failed to make the grant");
            try {
                answer = grant(request);
            } catch (const std::exception& failure) {
                refusals_.add(GrantRefusal::Failed);
                std::cerr << "service: a grant failed: " << failure.what() << "\n";
            }
            --waiting_;
            respond(std::move(answer));
        });
    }
    if (path == "/v1/vpn/check" && request.method == "GET") return respond(check(request));
    if (path == "/v1/chat" && request.method == "POST") return chat(request, std::move(respond));
    if (path == "/v1/vpn/exits" || path == "/v1/vpn/grant" || path == "/v1/vpn/check" || path == "/v1/chat")
        return respond(errorAnswer(405, "this address does not take that method"));
    respond(errorAnswer(404, "there is nothing at this address"));
}

Answer Service::exits() const {
    json list = json::array();
    for (const Pool& pool : pools_) {
        const ExitEntry& exit = settings_.exits[pool.first];
        const Health health = healthOf(pool);
        list.push_back({{"id", exit.id},
                        {"name", exit.name},
                        {"country", exit.country},
                        {"state", health == Health::Up ? "up" : health == Health::Full ? "full" : "down"},
                        // Whether strict blocking refuses more than the open resolver here.
                        {"blocklist", blocksOf(pool)}});
    }
    return jsonAnswer(200, json{{"exits", list}});
}

Answer Service::refused(GrantRefusal reason, Answer answer) {
    refusals_.add(reason);
    return answer;
}

Answer Service::grant(const Request& request) {
    Answer answer = decideGrant(request);
    if (answer.status == 200) grants_.add();
    return answer;
}

Answer Service::decideGrant(const Request& request) {
    // Who asks, before what they ask.
    std::optional<std::int64_t> account;
    if (!request.bearer.empty() || settings_.accountsRequired) {
        const auto found = accountOf(request);
        if (auto* refusal = std::get_if<Answer>(&found))
            return refused(request.bearer.empty() ? GrantRefusal::NoAccount
                           : refusal->status == 503 ? GrantRefusal::Database
                                                    : GrantRefusal::UnknownAccount,
                           *refusal);
        account = std::get<std::int64_t>(found);
    }
    auto read = readGrantRequest(request.body);
    if (auto* refusal = std::get_if<Answer>(&read)) return refused(GrantRefusal::BadRequest, *refusal);
    const std::string& publicKey = std::get<GrantRequest>(read).key;
    const std::string& wanted = std::get<GrantRequest>(read).exit;
    const std::string& elsewhere = std::get<GrantRequest>(read).elsewhere;

    // The exit asked for, or the first that is up; none up is "not yet" to the client.
    const Pool* chosen = nullptr;
    for (const Pool& pool : pools_) {
        if (!wanted.empty() && settings_.exits[pool.first].id != wanted) continue;
        if (!wanted.empty() || healthOf(pool) == Health::Up) {
            chosen = &pool;
            break;
        }
    }
    if (!wanted.empty() && !chosen) return refused(GrantRefusal::NoSuchExit, errorAnswer(400, "there is no such exit"));
    if (!chosen || healthOf(*chosen) == Health::Down)
        return refused(GrantRefusal::NoExitUp, errorAnswer(404, "no exit is up yet"));
    if (healthOf(*chosen) == Health::Full) return refused(GrantRefusal::ExitFull, errorAnswer(503, "this exit is full"));
    const auto server = leastLoaded(*chosen, elsewhere);
    if (!server && !elsewhere.empty())
        return refused(GrantRefusal::NoExitUp, errorAnswer(404, "no other tunnel server of this exit is up"));
    // Down since the line above.
    if (!server) return refused(GrantRefusal::NoExitUp, errorAnswer(404, "no exit is up yet"));

    // Without an account, a source may ask so often; with one, the day's count limits it.
    if (!account && !anonymous_.take(clientAddress(request.peer, request.forwardedFor, settings_.proxies)))
        return refused(GrantRefusal::SourceLimit,
                       errorAnswer(429, "too many grants were asked for from this address: try again later"));
    const std::string today = utcToday();
    try {
        if (account && !accounts_->countGrant(*account, today, settings_.dailyGrants))
            return refused(GrantRefusal::DailyLimit,
                           errorAnswer(429, "this account has had all its grants for today: try again tomorrow"));
    } catch (const StoreError& failure) {
        databaseUnreachable_.add();
        return refused(GrantRefusal::Database, storeFailed(failure));
    }
    if (account && storeDown_.exchange(false)) std::cerr << "service: the accounts are back\n";
    std::string serverKey;
    {
        // Counted until its next answer, so that a burst of grants between two polls spreads out.
        // Grants are made one at a time (on the store's thread, or on the connections' one
        // without it): none chose between the choice above and this count.
        const std::lock_guard lock(seenLock_);
        ++seen_[*server].granted;
        serverKey = seen_[*server].serverKey;
    }
    const ExitEntry& exit = settings_.exits[*server];
    // Good on the chosen tunnel server alone: a grant is one place, not one on each of the exit's.
    const std::string token = signing_.sign({exit.id, publicKey, today, randomHex(16),
                                             account ? signing_.accountTag(*account, exit.id) : std::string(),
                                             serverKey});
    return jsonAnswer(200, json{{"grant", token}, {"until", today}, {"endpoint", exit.endpoint}, {"peers", exit.peers}});
}

Answer Service::storeFailed(const StoreError& failure) {
    // Said once when it begins, not once a request; the sentence names no client.
    if (!storeDown_.exchange(true)) std::cerr << "service: grants wait: " << failure.what() << "\n";
    return errorAnswer(503, "the service cannot reach its accounts just now");
}

Answer Service::check(const Request& request) const {
    const asio::ip::address seen = clientAddress(request.peer, request.forwardedFor, settings_.proxies);
    const bool fromTunnel = seen.is_v4() && (seen.to_v4().to_uint() & 0xFFFF0000u) == 0x0A420000u;
    bool tunnel = fromTunnel;
    for (const auto& exit : settings_.exits)
        for (const auto& egress : exit.egress) {
            boost::system::error_code error;
            if (plainAddress(asio::ip::make_address(egress, error)) == seen && !error) tunnel = true;
        }
    // A client of this machine's own tunnel server reaches the service from its tunnel address,
    // which the internet never sees: it sees the egress.
    const std::string address = fromTunnel && !settings_.tunnelEgress.empty() ? settings_.tunnelEgress : seen.to_string();
    return jsonAnswer(200, json{{"address", address}, {"tunnel", tunnel}});
}

std::string Service::metricsText() const {
    std::uint64_t up = 0;
    {
        const std::lock_guard lock(seenLock_);
        for (std::size_t server = 0; server < seen_.size(); ++server) up += serverHealth(server) != Health::Down;
    }
    MetricsText out;
    out.counter("quillmere_service_grants_total", "Grants made.", grants_.get());
    out.counter("quillmere_service_grant_refusals_total", "Grant requests refused, by reason.", "reason", refusals_);
    out.counter("quillmere_service_health_polls_total", "Health polls of the tunnel servers.", polls_.get());
    out.counter("quillmere_service_health_polls_failed_total",
                "Health polls of the tunnel servers that got no usable answer, by reason.", "reason", pollFailures_);
    out.gauge("quillmere_service_tunnel_servers", "Tunnel servers configured.", seen_.size());
    out.gauge("quillmere_service_tunnel_servers_up", "Tunnel servers whose last health answer, at most 30 s old, was up or full.", up);
    out.gauge("quillmere_service_database_waiting", "Requests waiting for the accounts database now.",
              static_cast<std::uint64_t>(std::max(waiting_.load(), 0)));
    out.counter("quillmere_service_database_unreachable_total",
                "Requests answered 503 because the accounts database could not be reached.", databaseUnreachable_.get());
    return out.text();
}

std::variant<std::int64_t, Answer> Service::accountOf(const Request& request) {
    if (request.bearer.empty()) return errorAnswer(401, "sign in with your account key first");
    try {
        if (isAccountKey(request.bearer))
            if (auto account = accounts_->find(request.bearer, utcToday())) return *account;
    } catch (const StoreError& failure) {
        databaseUnreachable_.add();
        return storeFailed(failure);
    }
    return errorAnswer(401, "this account key is not known here");
}

void Service::chat(const Request& request, Respond respond) {
    if (!settings_.chat) return respond(errorAnswer(503, "brisane is not here today"));
    if (!settings_.accountsRequired) return ask(request, std::move(respond));
    // Where accounts are required, Brisane answers only those who have one.
    if (!storeThread_) {
        const auto account = accountOf(request);
        if (auto* refused = std::get_if<Answer>(&account)) return respond(*refused);
        return ask(request, std::move(respond));
    }
    if (waiting_ >= kMaxWaiting) return respond(errorAnswer(503, "the service is busy: ask again in a moment"));
    ++waiting_;
    asio::post(*storeThread_, [this, request, respond = std::move(respond)]() mutable {
        const auto account = accountOf(request);
        --waiting_;
        if (auto* refused = std::get_if<Answer>(&account)) return respond(*refused);
        // The question goes on from the connections' thread, which alone counts the chats.
        asio::post(io_, [this, request, respond = std::move(respond)] { ask(request, respond); });
    });
}

void Service::ask(const Request& request, Respond respond) {
    auto read = readObject(request.body);
    if (auto* refused = std::get_if<Answer>(&read)) return respond(*refused);
    auto said = requiredText(std::get<json>(read), "said");
    if (auto* refused = std::get_if<Answer>(&said)) return respond(*refused);
    if (std::get<std::string>(said).size() > kMaxQuestionBytes)
        return respond(errorAnswer(413, "the question is too long"));
    if (chats_ >= kMaxChats) return respond(errorAnswer(503, "brisane is busy: ask again in a moment"));
    json question{{"messages",
                   json::array({{{"role", "system"},
                                 {"content", "You are Brisane, the friendly assistant of the Quillmere "
                                             "VPN. Answer briefly and plainly."}},
                                {{"role", "user"}, {"content", std::get<std::string>(said)}}})}};
    if (!settings_.chat->model.empty()) question["model"] = settings_.chat->model;
    ++chats_;
    // Neither the question nor the answer is kept or logged: they pass through memory only.
    fetch(io_, chatTls_, "POST", settings_.chat->url,
          question.dump(-1, ' ', false, json::error_handler_t::replace), settings_.chat->timeLimit,
          [this, respond](Fetched answer) {
              --chats_;
              auto body = json::parse(answer.body, nullptr, false);
              const json* text = nullptr;
              if (answer.status == 200 && body.is_object() && body.contains("choices") &&
                  body["choices"].is_array() && !body["choices"].empty()) {
                  const json& first = body["choices"][0];
                  if (first.is_object() && first.contains("message") && first["message"].is_object() &&
                      first["message"].contains("content") && first["message"]["content"].is_string())
                      text = &first["message"]["content"];
              }
              if (!text) return respond(errorAnswer(503, "brisane did not answer"));
              respond(jsonAnswer(200, json{{"reply", *text}}));
          });
}

}  // namespace qm::server

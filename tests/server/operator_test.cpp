// What the operator sees: each way a tunnel server's health poll fails, told apart against real
// servers; the log's one line per change; the counts of both roles' metrics, which name no one;
// accounts with their labels and last days, in a new store and in one an older version made.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/utc_today.h"
#include "keys/base64.h"
#include "keys/wireguard_keys.h"
#include "server/account_details.h"
#include "server/exit.h"
#include "server/exit_health.h"
#include "server/metrics.h"
#include "server/service.h"
#include "server/store.h"
#include "tests/server/exit_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace qm::server {
namespace {

using nlohmann::json;

// The value of one sample ("name" or "name{reason=\"x\"}") in a metrics text; nothing when absent.
std::optional<std::uint64_t> sample(const std::string& text, const std::string& series) {
    // The space added to the series keeps one name from matching a longer one:
    // "quillmere_exit_peers" must not pick up "quillmere_exit_peers_max 3". An absent series gives
    // nothing rather than 0, so a test expecting 0u also proves that the line is there.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(series + " ")) return std::stoull(line.substr(series.size() + 1));
    return std::nullopt;
}

// Every line of the text format as we write it: HELP, TYPE, or a sample with at most one label.
void expectWellFormed(const std::string& text) {
    // This has to stop the helper, since back() on an empty string is undefined. An ASSERT returns
    // from this function only; the calling test goes on.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_LT(line.size(), 200u);
        const bool comment = line.starts_with("# HELP quillmere_") || line.starts_with("# TYPE quillmere_");
        bool sampleLine = line.starts_with("quillmere_");
        if (sampleLine) {
            // The name ends at the label's brace or at the space before the value, and the value
            // is what follows the last space. In
            // quillmere_exit_exchange_refusals_total{reason="taken"} 1 the value is "1". It must
            // be plain digits, so a sign, a fraction or an exponent fails. The label itself is not
            // examined.
            const std::string name = line.substr(0, line.find_first_of("{ "));
            sampleLine = name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
            const std::string value = line.substr(line.rfind(' ') + 1);
            sampleLine = sampleLine && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        }
        EXPECT_TRUE(comment || sampleLine) << line;
    }
}

// Diverts std::cerr into a string for as long as the object lives. The diversion covers the whole
// process, so keep the scope small: anything else written to cerr meanwhile lands in the text too.
class Captured {
public:
    // Members are built in the order they are declared, so said_ must stay declared before
    // previous_: this initializer already uses its buffer.
    Captured() : previous_(std::cerr.rdbuf(said_.rdbuf())) {}
    // Runs before said_ is destroyed, so cerr never points at a buffer that is gone.
    ~Captured() { std::cerr.rdbuf(previous_); }
    std::string text() const { return said_.str(); }

private:
    std::ostringstream said_;
    std::streambuf* previous_;
};

// Makes one real poll and waits for its result. The io_context is its own, so run() returns once
// the fetch has nothing left to do, and the callback can fill the local by reference. Had the
// callback never run, the caller would get a default reading.
HealthReading pollOnce(const std::string& url, const std::string& authority,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    boost::asio::io_context io;
    std::optional<HealthReading> reading;
    fetch(io, clientTls(authority), "GET", url, "", limit, [&](Fetched answer) { reading = readHealth(answer); });
    io.run();
    return reading.value_or(HealthReading{});
}

TEST(HealthPolls, EachWayATunnelServerFailsIsToldApartAndNamed) {
    test::ServiceFixture service;
    const std::string authority = service.file("authority.pem");
    service.answer("/health", 200, R"({"state":"up","peers":3,"capacity":10})");
    service.answer("/full", 200, R"({"state":"full"})");
    service.answer("/broken", 500, R"({"error":"x"})");
    service.answer("/garbage", 200, "<html>");
    service.answer("/down", 200, R"({"state":"down"})");
    // One byte more than 1 MiB (1 048 577 bytes), and the cases below expect it to be unreadable
    // although its status is 200.
    service.answerBytes("/huge", 200, (1 << 20) + 1);
    service.closeConnection("/dropped");
    // One that takes the connection and never says a word.
    boost::asio::io_context silentIo;
    // The listening socket is enough: the kernel completes the TCP connection from the backlog
    // though nothing calls accept. The client therefore connects and then waits in vain for TLS,
    // which must end as TimedOut and not as Unreachable. The acceptor has to live until the loop
    // below is done.
    boost::asio::ip::tcp::acceptor silent(silentIo, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/health";
    std::string plain = service.plainUrl("/health");
    plain.replace(0, 4, "https");  // TLS spoken to a port that speaks plain HTTP

    const HealthReading up = pollOnce(service.url("/health"), authority);
    EXPECT_TRUE(up.answered);
    EXPECT_FALSE(up.full);
    EXPECT_EQ(up.peers, 3);
    EXPECT_EQ(up.capacity, 10);
    EXPECT_TRUE(pollOnce(service.url("/full"), authority).full);

    // The authority is part of the case because it changes the sentence: the same self-signed
    // server is Untrusted both times, but without an authority the operator is told to set one,
    // and with one that the certificate is not from it.
    struct Case {
        std::string url;
        std::string authority;
        PollFailure failure;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {service.untrustedUrl(test::Untrusted::SelfSigned, "/health"), "", PollFailure::Untrusted,
         "the tunnel server's certificate is not trusted: set exit_authority"},
        {service.untrustedUrl(test::Untrusted::SelfSigned, "/health"), authority, PollFailure::Untrusted,
         "the tunnel server's certificate is not from the exit_authority set here"},
        {service.untrustedUrl(test::Untrusted::OtherHost, "/health"), authority, PollFailure::WrongName,
         "the tunnel server's certificate is for another name than the host the service asks it by"},
        {service.untrustedUrl(test::Untrusted::Expired, "/health"), authority, PollFailure::Expired,
         "the tunnel server's certificate has expired or is not valid yet"},
        {plain, authority, PollFailure::Tls, "the tunnel server speaks no TLS that the service takes (is it HTTPS?)"},
        {"https://127.0.0.1:1/health", authority, PollFailure::Unreachable,
         "the tunnel server could not be reached (no answer, or the connection refused)"},
        {service.url("/dropped"), authority, PollFailure::Unreachable,
         "the tunnel server could not be reached (no answer, or the connection refused)"},
        {silentUrl, authority, PollFailure::TimedOut, "the tunnel server did not answer within 5 s"},
        {service.url("/broken"), authority, PollFailure::Status, "the tunnel server answered status 500"},
        {service.url("/garbage"), authority, PollFailure::Unreadable, "the tunnel server's health answer cannot be read"},
        {service.url("/down"), authority, PollFailure::Unreadable, "the tunnel server's health answer cannot be read"},
        {service.url("/huge"), authority, PollFailure::Unreadable, "the tunnel server's health answer cannot be read"},
    };
    for (const auto& entry : cases) {
        // The limit is cut to 800 ms so that the silent server does not hold the test for the
        // default 5 s. Its expected sentence names 5 s all the same.
        const HealthReading reading = pollOnce(entry.url, entry.authority, std::chrono::milliseconds(800));
        EXPECT_FALSE(reading.answered) << entry.url;
        // Comparing labels rather than enum values makes a mismatch print as words. The enum value
        // is the index into kPollFailureLabels, so the two must keep the same order.
        EXPECT_EQ(kPollFailureLabels[static_cast<std::size_t>(reading.failure)],
                  kPollFailureLabels[static_cast<std::size_t>(entry.failure)])
            << entry.url;
        EXPECT_EQ(pollFailureSentence(reading, !entry.authority.empty()), entry.sentence) << entry.url;
    }
}

// The tests refer to these servers by their index in exits: 0 and 1 belong to home, 2 to away.
// Reordering the list would change what polled(0, ...) or setHealth(2, ...) is about. The key and
// database live in the caller's folder, which therefore has to outlive the Service.
ServiceSettings operatorSettings(const test::ScratchFolder& folder) {
    test::writeFile(folder / "signing.key", base64Encode(std::string(32, '\x05')) + "\n");
    ServiceSettings settings;
    settings.signingKey = folder / "signing.key";
    settings.database = folder / "service.db";
    // One grant uses up an account's day, so a second on the same day is enough to reach the daily
    // limit.
    settings.dailyGrants = 1;
    // Two tunnel servers of one exit by address (the log names them by their place, never the
    // address), and one by name.
    settings.exits = {{"home", "Home", "de", "192.0.2.1:51820", "https://192.0.2.1/v1/peers", "https://192.0.2.1/health", {}},
                      {"home", "Home", "de", "192.0.2.2:51820", "https://192.0.2.2/v1/peers", "https://192.0.2.2/health", {}},
                      {"away", "Away", "", "away.example.org:51820", "https://away.example.org/v1/peers",
                       "https://away.example.org:8443/health", {}}};
    return settings;
}

TEST(HealthPolls, AFailedPollIsLoggedOncePerChangeAndCountedByReason) {
    test::ScratchFolder folder;
    boost::asio::io_context io;
    Service service(io, operatorSettings(folder));
    HealthReading untrusted, broken, answered;
    untrusted.failure = PollFailure::Untrusted;
    broken.failure = PollFailure::Status;
    broken.status = 502;
    answered.answered = true;
    // Same reason as broken but another status, to show that 502 turning into 503 counts as a
    // change and gets a line of its own.
    HealthReading otherStatus = broken;
    otherStatus.status = 503;

    std::string said;
    {
        // The expected log follows from these polls. Server 0 fails three times alike (one line),
        // then gives 502 twice (one line), 503 (one line), and two answers (one line). Server 1
        // fails at its very first poll, which is logged, and server 2 fails after an answer. That
        // makes six lines from eleven polls.
        Captured log;
        for (int i = 0; i < 3; ++i) service.polled(0, untrusted);
        service.polled(2, answered);  // a first answer says nothing
        service.polled(0, broken);
        service.polled(0, broken);
        service.polled(0, otherStatus);
        service.polled(0, answered);
        service.polled(0, answered);
        service.polled(1, untrusted);
        service.polled(2, untrusted);
        // Copied out before the block ends, because the text goes with Captured; later failures of
        // the test then print to the real cerr.
        said = log.text();
    }
    EXPECT_EQ(said,
              "service: exit home (its tunnel server 1 of 2) is down to the service: the tunnel server's "
              "certificate is not trusted: set exit_authority\n"
              "service: exit home (its tunnel server 1 of 2) is down to the service: the tunnel server answered status 502\n"
              "service: exit home (its tunnel server 1 of 2) is down to the service: the tunnel server answered status 503\n"
              "service: exit home (its tunnel server 1 of 2) answers its health polls again\n"
              "service: exit home (its tunnel server 2 of 2) is down to the service: the tunnel server's "
              "certificate is not trusted: set exit_authority\n"
              "service: exit away (away.example.org) is down to the service: the tunnel server's "
              "certificate is not trusted: set exit_authority\n");
    EXPECT_EQ(said.find("192.0.2"), std::string::npos);

    const std::string text = service.metricsText();
    expectWellFormed(text);
    // Unlike the log, the counters take every poll, repeated or not: 3 + 1 + 2 + 1 + 2 + 1 + 1 =
    // 11. Of these, 3 + 1 + 1 = 5 were untrusted and 2 + 1 = 3 had a bad status, 502 and 503 under
    // one reason.
    EXPECT_EQ(sample(text, "quillmere_service_health_polls_total"), 11u);
    EXPECT_EQ(sample(text, "quillmere_service_health_polls_failed_total{reason=\"untrusted\"}"), 5u);
    EXPECT_EQ(sample(text, "quillmere_service_health_polls_failed_total{reason=\"status\"}"), 3u);
    EXPECT_EQ(sample(text, "quillmere_service_health_polls_failed_total{reason=\"timeout\"}"), 0u);
    EXPECT_EQ(sample(text, "quillmere_service_tunnel_servers"), 3u);
    // A failure does not undo an answer at once: 2 counts as up until its answer is 30 s old.
    EXPECT_EQ(sample(text, "quillmere_service_tunnel_servers_up"), 2u);
}

// Adds the caller's address, which the shared request leaves unset. It begins with 192.0.2, as the
// home servers' addresses do, so one search of the metrics covers them both.
Request grantRequest(const std::string& bearer, const std::string& key, const std::string& exit = "") {
    Request request = grantRequestFor(bearer, key, exit);
    request.peer = boost::asio::ip::make_address("192.0.2.77");
    return request;
}

// An expired account is refused exactly as an unknown key; the metrics count every grant and
// refusal by its reason, and hold no key, account or address.
TEST(ServiceMetrics, GrantsAndRefusalsAreCountedByReasonAndNameNoOne) {
    test::ScratchFolder folder;
    boost::asio::io_context io;
    ServiceSettings settings = operatorSettings(folder);
    // The real day, not kToday: grant takes no date, so an account expiring on the fixed day would
    // depend on when the test runs.
    const std::string today = utcToday();
    std::string account, expired;
    {
        // The block closes this store before the Service opens the same database. The store takes
        // a last day already past, which is how the test gets an expired account; refusing such a
        // day is expiryProblem's work.
        AccountStore store(settings.database);
        account = store.add(nullptr, {"Ana's laptop", today});  // good through today
        expired = store.add(nullptr, {"old", "2020-01-01"});
    }
    Service service(io, settings);
    const std::string client = *publicKeyOf(newPrivateKey());
    const Answer unknownAnswer = service.grant(grantRequest(std::string(64, 'a'), client));
    const Answer expiredAnswer = service.grant(grantRequest(expired, client));
    // Status and body must both match, or a caller could learn from the answer that an expired key
    // had once been real.
    EXPECT_EQ(expiredAnswer.status, 401u);
    EXPECT_EQ(expiredAnswer.status, unknownAnswer.status);
    EXPECT_EQ(expiredAnswer.body, unknownAnswer.body);
    EXPECT_EQ(service.grant(grantRequest("", client)).status, 401u);
    EXPECT_EQ(service.grant(grantRequest(account, client)).status, 404u);  // nothing up yet
    // From here server 2 is up, so the next requests get past the 404 above and reach the later
    // refusals.
    service.setHealth(2, Service::Health::Up, std::chrono::steady_clock::now());
    EXPECT_EQ(service.grant(grantRequest(account, client, "nowhere")).status, 400u);
    EXPECT_EQ(service.grant(grantRequest(account, "not a key")).status, 400u);
    // This succeeds on a limit of one a day, so the refusals before it, among them the 404 for
    // this very account, must not have used up the day's grant.
    EXPECT_EQ(service.grant(grantRequest(account, client)).status, 200u);
    EXPECT_EQ(service.grant(grantRequest(account, client)).status, 429u);  // one a day here

    const std::string text = service.metricsText();
    expectWellFormed(text);
    EXPECT_EQ(sample(text, "quillmere_service_grants_total"), 1u);
    // Eight requests were made: one grant and seven refusals. unknown_account is 2 because the
    // expired key counts there, with no reason of its own that would give it away. Reasons that
    // never occurred must still be listed, with 0.
    const std::vector<std::pair<std::string, std::uint64_t>> refusals = {
        {"no_account", 1}, {"unknown_account", 2}, {"bad_request", 1}, {"no_such_exit", 1}, {"no_exit_up", 1},
        {"exit_full", 0}, {"daily_limit", 1}, {"source_limit", 0}, {"database", 0}, {"busy", 0}, {"failed", 0}};
    for (const auto& [reason, count] : refusals)
        EXPECT_EQ(sample(text, "quillmere_service_grant_refusals_total{reason=\"" + reason + "\"}"), count) << reason;
    EXPECT_EQ(sample(text, "quillmere_service_database_waiting"), 0u);
    for (const std::string& secret : {account, expired, client, std::string("192.0.2"), std::string("Ana")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // The port's answer: the text at GET /metrics, in the format's own type.
    Request scrape;
    scrape.method = "GET";
    scrape.target = "/metrics";
    const Answer answer = metricsAnswer(scrape, text);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(answer.body, text);
    scrape.method = "POST";
    // The path is judged before the method: POST to /metrics is 405, while the same POST to
    // another path is 404.
    EXPECT_EQ(metricsAnswer(scrape, text).status, 405u);
    scrape.target = "/v1/vpn/grant";
    EXPECT_EQ(metricsAnswer(scrape, text).status, 404u);
}

TEST_F(ExitTest, TheTunnelServersMetricsCountExchangesRefusalsReleasesAndHandshakes) {
    // Set before the Exit is built from them. With the fixture's maxPeers of 3, these small limits
    // let a handful of exchanges reach each refusal expected below.
    settings.anonymousExchangesBurst = 3;
    settings.placesPerAccount = 1;
    Exit exit(settings, table, serverKey);
    const std::string first = *publicKeyOf(newPrivateKey()), second = *publicKeyOf(newPrivateKey());
    const std::string third = *publicKeyOf(newPrivateKey()), fourth = *publicKeyOf(newPrivateKey());
    const std::string tag(32, 'a');
    EXPECT_EQ(exit.exchange(body(grantFor(first), kem()), kToday).status, 200u);
    EXPECT_EQ(exit.exchange(body(grantFor(first), kem()), kToday).status, 200u);  // the same grant again
    // The signature is good but the grant names another exit, and it is refused as not genuine.
    EXPECT_EQ(exit.exchange(body(grantFor(second, "other"), kem()), kToday).status, 403u);
    // A different grant for a key that already holds a place: the key stays with the first grant.
    EXPECT_EQ(exit.exchange(body(grantFor(first, "home", kToday, "another"), kem()), kToday).status, 409u);
    EXPECT_EQ(exit.exchange("{\"grant\":5}", kToday).status, 400u);
    // The third anonymous exchange to succeed, which spends the burst of 3. It would not succeed
    // if the 403, 409 and 400 above had used the burst as well.
    EXPECT_EQ(exit.exchange(body(grantFor(second), kem()), kToday).status, 200u);
    EXPECT_EQ(exit.exchange(body(grantFor(third), kem()), kToday).status, 429u);  // the source's fourth
    // Carries an account, so the spent anonymous burst does not stop it, and it takes the last of
    // the three places. The next one has the same account and is refused by its limit of one
    // place. The exit is full by then too, but the count below expects places_limit 1 and full 0,
    // so the account's limit must be judged first.
    EXPECT_EQ(exit.exchange(body(grantFor(third, "home", kToday, "t", tag), kem()), kToday).status, 200u);
    EXPECT_EQ(exit.exchange(body(grantFor(fourth, "home", kToday, "f", tag), kem()), kToday).status, 429u);
    EXPECT_EQ(exit.release(json{{"grant", grantFor(first, "home", kToday, "another")}}.dump(), kToday).status, 200u);
    // A handshake for one of the two: the sweep reads it.
    table.handshakes = Handshakes{{first, 1765756800}, {second, 0}};
    exit.sweep(kToday, PeerActivity::Clock::now());

    std::string text = exit.metricsText();
    expectWellFormed(text);
    // The four that answered 200, including the repeated grant: it counts as an exchange but takes
    // no second place, which is why there are 3 peers.
    EXPECT_EQ(sample(text, "quillmere_exit_exchanges_total"), 4u);
    const std::vector<std::pair<std::string, std::uint64_t>> refusals = {
        {"bad_request", 1}, {"not_genuine", 1}, {"taken", 1}, {"places_limit", 1}, {"source_limit", 1},
        {"full", 0}, {"failed", 0}};
    for (const auto& [reason, count] : refusals)
        EXPECT_EQ(sample(text, "quillmere_exit_exchange_refusals_total{reason=\"" + reason + "\"}"), count) << reason;
    EXPECT_EQ(sample(text, "quillmere_exit_releases_total"), 0u);  // another grant's release frees nothing
    EXPECT_EQ(sample(text, "quillmere_exit_peers"), 3u);
    EXPECT_EQ(sample(text, "quillmere_exit_peers_max"), 3u);
    // Only the first key has a handshake time. The second's 0 stands for none, and the third is
    // not in the readings at all.
    EXPECT_EQ(sample(text, "quillmere_exit_peers_recent_handshake"), 1u);
    // The grant that holds the place does free it, where the release under another id answered 200
    // as well but changed nothing.
    EXPECT_EQ(exit.release(json{{"grant", grantFor(first)}}.dump(), kToday).status, 200u);
    text = exit.metricsText();
    EXPECT_EQ(sample(text, "quillmere_exit_releases_total"), 1u);
    EXPECT_EQ(sample(text, "quillmere_exit_peers"), 2u);
    for (const std::string& secret : {first, second, third, serverKey, tag, std::string("10.66.")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(Accounts, LabelsAndLastDaysAreCheckedBeforeTheyAreStored) {
    // Serves both lists: in the second, label holds a day.
    struct Case {
        std::string label;
        std::optional<std::string> problem;
    };
    const std::string control = "a label may hold no control or invisible formatting character (no tab or newline either)";
    // The limit is in bytes, so letters beyond ASCII use more of it. When adding a case, mind that
    // a hex escape swallows every hex digit after it: "\xAEpot" works because p is not one,
    // whereas a letter from a to f there would become part of the escape.
    const std::vector<Case> labels = {
        {"Ana's laptop", std::nullopt},
        {"Zo\xC3\xAB \xE2\x80\x94 family", std::nullopt},
        {std::string(100, 'x'), std::nullopt},
        {std::string(101, 'x'), "a label may be at most 100 bytes long"},
        {"", "a label needs at least one character"},
        {" Ana", "a label may not begin or end with a space"},
        {"Ana\tBob", control},
        {"Ana\nroot", control},
        {"Ana\x1b[31m", control},
        {"Ana\x7f", control},
        {"Ana\xC2\x9B", control},          // C1: a terminal's control sequence introducer
        {"Ana\xE2\x80\xAEpot", control},  // a right-to-left override
        {"Ana\xE2\x80\x8B", control},     // zero width space
        {"Ana\xEF\xBB\xBF", control},     // a byte order mark
        {"Ana\xC3", "a label must be UTF-8 text"},
        {"Ana\xC0\xAF", "a label must be UTF-8 text"},  // overlong "/"
        {"Ana\xED\xA0\x80", "a label must be UTF-8 text"},  // a surrogate
    };
    for (const auto& entry : labels) EXPECT_EQ(labelProblem(entry.label), entry.problem) << entry.label;

    const std::string form = "the last day must be a date as YYYY-MM-DD, such as 2027-06-30";
    // 2028 is a leap year and 2027 is not, so the two February days check the calendar and not
    // just the shape. Today itself is accepted and the day before is not. Today is passed in as
    // kToday, so the outcome does not depend on the clock.
    const std::vector<Case> days = {
        {"2026-12-14", std::nullopt}, {"2028-02-29", std::nullopt}, {"2027-02-29", form}, {"2026-13-01", form},
        {"2026-12-32", form}, {"2026-1-14", form}, {"26-12-14", form}, {"2026/12/14", form}, {"+026-12-14", form},
        {"2026-12-14 ", form}, {"", form},
        {"2026-12-13", "the last day 2026-12-13 has passed (today is 2026-12-14 in UTC): the account could never be used"},
    };
    for (const auto& entry : days) EXPECT_EQ(expiryProblem(entry.label, kToday), entry.problem) << entry.label;

    // What a store holds is shown as text a terminal only prints, whoever wrote it.
    EXPECT_EQ(printableLabel("Ana\x1b[2J\xE2\x80\xAE\xC3"), "Ana?[2J??");
    // Replacement goes by character, not by byte: above, the three bytes of the override became
    // one "?", as did the escape byte and the cut-off \xC3. A well-formed letter of two bytes
    // stays as it is.
    EXPECT_EQ(printableLabel("Zo\xC3\xAB"), "Zo\xC3\xAB");
    EXPECT_EQ(printableLabel(std::string(5000, 'x')).size(), kMaxLabelBytes);
}

TEST(Accounts, TheListShowsLabelsLastDaysAndTheDaysGrants) {
    test::ScratchFolder folder;
    AccountStore store(folder / "service.db");
    std::int64_t ana = 0, bob = 0;
    const std::string anaKey = store.add(&ana, {"Ana", "2026-12-20"});
    const std::string bobKey = store.add(&bob);
    // The last argument is the day's limit, far enough off here that all three are counted. One
    // falls on the day before, so the list for kToday shows 2 and not 3.
    EXPECT_TRUE(store.countGrant(ana, "2026-12-13", 5));
    EXPECT_TRUE(store.countGrant(ana, kToday, 5));
    EXPECT_TRUE(store.countGrant(ana, kToday, 5));
    const auto listed = store.list(kToday);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, ana);
    EXPECT_EQ(listed[0].label, "Ana");
    EXPECT_EQ(listed[0].expires, "2026-12-20");
    EXPECT_EQ(listed[0].lastGrant, kToday);
    EXPECT_EQ(listed[0].grantsToday, 2);
    EXPECT_EQ(listed[1].label, "");
    EXPECT_EQ(listed[1].expires, "");
    EXPECT_EQ(listed[1].lastGrant, "");
    EXPECT_EQ(listed[1].grantsToday, 0);
    // Grants are counted per day, so the next day starts from 0 with nothing reset.
    EXPECT_EQ(store.list("2026-12-15")[0].grantsToday, 0);
    // Good through its last day, unknown after it; one with none never ends.
    EXPECT_EQ(store.find(anaKey, "2026-12-20"), ana);
    EXPECT_FALSE(store.find(anaKey, "2026-12-21"));
    EXPECT_EQ(store.find(bobKey, "2099-01-01"), bob);
}

// A store made by a version before labels, by raw SQL: opened now, its accounts stay and work,
// without label or last day, and new ones get theirs.
TEST(Accounts, AnOlderStoreIsBroughtUpToDateAndKeepsItsAccounts) {
    test::ScratchFolder folder;
    const auto file = folder / "service.db";
    const std::string oldKey(64, 'c');
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        unsigned char digest[32];
        // The store keeps a hash and not the key, so the old row needs the same hash that find
        // will look up. It is written as hex for SQL's x'...' literal, high half of each byte
        // first: 0xC5 becomes "c5".
        accountHash(oldKey, digest);
        std::string hex;
        for (unsigned char byte : digest) {
            static const char* digits = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        // The accounts table lacks columns for a label and a last day, which is what makes the
        // store old. The first row gets id 1, the number the grants row refers to.
        const std::string sql =
            "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL UNIQUE, "
            "created TEXT NOT NULL);"
            "CREATE TABLE grants (account INTEGER NOT NULL, day TEXT NOT NULL, count INTEGER NOT NULL, "
            "PRIMARY KEY (account, day));"
            "INSERT INTO accounts (hash, created) VALUES (x'" + hex + "', '2026-01-02 03:04:05');"
            "INSERT INTO grants VALUES (1, '" + kToday + "', 3);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Closed before AccountStore opens the file, so the upgrade meets no other connection.
        sqlite3_close(db);
    }
    {
        AccountStore store(file);
        EXPECT_EQ(store.find(oldKey, "2099-12-31"), 1);
        auto listed = store.list(kToday);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].created, "2026-01-02 03:04:05");
        EXPECT_EQ(listed[0].label, "");
        EXPECT_EQ(listed[0].grantsToday, 3);
        // The old count of 3 still applies: a limit of 4 leaves room for one more, and the second
        // call is refused without being counted, as the 4 read back at the end shows.
        EXPECT_TRUE(store.countGrant(1, kToday, 4));
        EXPECT_FALSE(store.countGrant(1, kToday, 4));
        std::int64_t id = 0;
        store.add(&id, {"new", "2027-01-01"});
        // The upgrade must keep the numbering too: the new account follows the old one instead of
        // starting at 1 again.
        EXPECT_EQ(id, 2);
    }
    // The block above has closed the first store, so this reads what reached the disk. An upgrade
    // that ran again blindly could fail here or lose the new label and last day.
    AccountStore again(file);  // a second opening finds nothing left to do
    const auto listed = again.list(kToday);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].grantsToday, 4);
    EXPECT_EQ(listed[0].lastGrant, kToday);
    EXPECT_EQ(listed[1].label, "new");
    EXPECT_EQ(listed[1].expires, "2027-01-01");
}

}  // namespace
}  // namespace qm::server

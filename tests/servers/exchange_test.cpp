/*
 * Runs the grant exchange and release against a local test service, and checks separately which
 * places are fit to use. A grant names a peers address; exchange posts the grant and a new key
 * there and builds a place from the answer, with the endpoint taken from the grant. A bad status
 * or ciphertext is thrown as a refusal, while missing fields come back as a place that usable()
 * rejects, so the two checks belong together. The fixture logs requests, which lets a test prove
 * that nothing was sent.
 */
#include "servers/exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "base/errors.h"
#include "tests/support/sample_place.h"
#include "tests/support/service_fixture.h"
#include "tests/support/stack_thread.h"

namespace qm {
namespace {

// Only fields that have a fixed form are judged. An empty preshared key means the tunnel runs
// without one, and the grant and its date are carried along unread, so "not a date" passes.
TEST(Usable, AcceptsAGoodPlaceWithOrWithoutPresharedKeyAndAnyGrantOrUntil) {
    Place place = test::samplePlace();
    EXPECT_TRUE(usable(place));
    place.presharedKey.clear();
    place.grant.clear();
    place.until = "not a date";
    EXPECT_TRUE(usable(place));
}

// Each row spoils one field of a good place, so a failure points at that field alone. The line-end
// rows matter because a pattern that tolerates a final newline would accept them. Shortening the
// 44-character key by one leaves 43, which no longer divides into base64 groups of four. The last
// endpoint row has a valid first line followed by a second, so a check that stops at the port
// would miss it.
TEST(Usable, RejectsEachMalformedField) {
    const std::string key = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";
    const struct {
        std::string Place::*field;
        std::string value;
    } cases[] = {
        {&Place::address, ""},
        {&Place::address, "10.66.1.2/24"},
        {&Place::address, "10.67.1.2/32"},
        {&Place::address, "10.66.1.2/32\n"},
        {&Place::serverPublicKey, ""},
        {&Place::serverPublicKey, key + "\n"},
        {&Place::serverPublicKey, key.substr(1)},
        {&Place::dns, ""},
        {&Place::dns, "10.66.4"},
        {&Place::dns, "10.66.4.1\r"},
        {&Place::endpoint, ""},
        {&Place::endpoint, "de-1.tunnel.example"},
        {&Place::endpoint, "de-1.tunnel.example:51820\nPostUp = sh"},
    };
    for (const auto& [field, value] : cases) {
        Place place = test::samplePlace();
        place.*field = value;
        EXPECT_FALSE(usable(place)) << value;
    }
    // Only a filled preshared key has to be well formed. The first value is valid base64 but
    // decodes to 5 bytes where a 44-character key gives 32; the second has the right length plus a
    // newline.
    for (const std::string& presharedKey : {std::string("c2hvcnQ="), key + "\n"}) {
        Place place = test::samplePlace();
        place.presharedKey = presharedKey;
        EXPECT_FALSE(usable(place)) << presharedKey;
    }
}

// The service's grant is taken as it comes (only an empty endpoint is refused there); its
// endpoint meets a validator first when the place made from it is checked. An endpoint as long
// as an answer may be once ran that check out of stack on a page call's thread.
TEST(Usable, RefusesAGrantsEndpointOfAnyLengthOnAPageCallStack) {
    // 253 characters is the longest a DNS name may be in text form, so one more "h" tips the
    // second row over. The last row is 2 bytes short of 1 MiB plus ":1", exactly 1,048,576 bytes.
    const std::string host(253, 'h');
    const struct {
        std::string endpoint;
        bool usable;
    } cases[] = {
        {host + ":51820", true},
        {"h" + host + ":51820", false},
        {std::string(30'000, 'a') + ":1", false},
        {std::string((std::size_t{1} << 20) - 2, 'a') + ":1", false},
    };
    for (const auto& c : cases) {
        const servers::Grant grant = servers::grantFrom(
            {{"endpoint", c.endpoint}, {"grant", "g"}, {"peers", "https://p.example/peers"}});
        Place place = test::samplePlace();
        place.endpoint = grant.endpoint;
        // Starts as the wrong answer, so the row fails if the check never gets to run on the other
        // stack.
        bool accepted = !c.usable;
        test::runOnStack(std::size_t{8} << 20, [&] { accepted = usable(place); });
        EXPECT_EQ(accepted, c.usable) << c.endpoint.size() << " bytes";
    }
}

// The fields are given by position: grant, until, endpoint, peers. The first three come back
// unchanged in the place, and the last is the address that gets called.
servers::Grant grantFor(const test::ServiceFixture& service) {
    return {"grant-1", "2099-12-31", "127.0.0.1:51820", service.url("/peers")};
}

// Turns a refusal into its sentence for comparing. An exchange that succeeds yields "no refusal",
// which matches none of the expected sentences, and other exception types pass through and fail
// the test.
std::string refusalOf(const servers::Grant& grant) {
    try {
        servers::exchange(grant);
        return "no refusal";
    } catch (const servers::Refused& error) {
        return error.what();
    }
}

TEST(Exchange, GivesThePlaceWithTheSecretTheServerEncapsulated) {
    test::ServiceFixture service;
    const Place place = servers::exchange(grantFor(service));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/peers");
    // The grant in the body is what entitles the caller, so no account credential goes to the
    // tunnel's server.
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(sent.body);
    ASSERT_EQ(body.size(), 2U);
    const std::string kem = body.at("kem").get<std::string>();
    // Compared as raw text, which pins the member order and the absence of spaces as well as the
    // values.
    EXPECT_EQ(sent.body, R"({"grant":"grant-1","kem":")" + kem + "\"}");
    // 1580 characters are 395 base64 groups of four, which hold 1183 to 1185 bytes; the next line
    // settles the exact size.
    EXPECT_EQ(kem.size(), 1580U);
    EXPECT_EQ(base64Decode(kem)->size(), kEncapsulationKeyBytes);

    // Checked before the comparison because an empty preshared key is legal: without this line,
    // two empty strings would count as agreement.
    ASSERT_FALSE(sent.secret.empty());
    EXPECT_EQ(place.presharedKey, sent.secret);
    EXPECT_EQ(place.address, "10.66.1.2/32");
    EXPECT_EQ(place.dns, "10.66.4.1");
    EXPECT_EQ(place.endpoint, "127.0.0.1:51820");
    EXPECT_EQ(place.grant, "grant-1");
    EXPECT_EQ(place.until, "2099-12-31");
    EXPECT_TRUE(usable(place));
}

// Both calls use the same grant, so the bodies can differ only in the key. Two different secrets
// follow from that.
TEST(Exchange, SendsAFreshKeyEachTime) {
    test::ServiceFixture service;
    const Place first = servers::exchange(grantFor(service));
    const Place second = servers::exchange(grantFor(service));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].body, requests[1].body);
    EXPECT_NE(first.presharedKey, second.presharedKey);
}

// A server that offers no ciphertext still gives a usable place, only without the extra key. A
// number counts as no ciphertext, in the same way as an empty string.
TEST(Exchange, WithoutACiphertextThereIsNoPresharedKey) {
    test::ServiceFixture service;
    const nlohmann::json answer = {
        {"address", "10.66.1.2/32"},
        {"server_public_key", "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA="},
        {"dns", "10.66.4.1"},
        {"other", "ignored"}};
    for (const nlohmann::json& ciphertext :
         {nlohmann::json(), nlohmann::json(""), nlohmann::json(5)}) {
        auto scripted = answer;
        // The null row stands for a missing member, so it is left out of the answer and not sent
        // as null.
        if (!ciphertext.is_null()) scripted["kem_ciphertext"] = ciphertext;
        service.answerJson("/peers", 200, scripted);
        const Place place = servers::exchange(grantFor(service));
        EXPECT_EQ(place.presharedKey, "") << scripted.dump();
        EXPECT_EQ(place.serverPublicKey, "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=");
        EXPECT_TRUE(usable(place));
    }
}

// A ciphertext that is present but wrong must not quietly fall back to a tunnel without the key.
// The rows are one byte short, one byte long and not base64. The answer lacks other fields too,
// but those alone cause no refusal, so the sentence comes from the ciphertext.
TEST(Exchange, RefusesACiphertextItCannotUse) {
    test::ServiceFixture service;
    const std::string sentence = "the tunnel's server answered something we will not use";
    for (const std::string& ciphertext :
         {base64Encode(std::string(kCiphertextBytes - 1, 'c')),
          base64Encode(std::string(kCiphertextBytes + 1, 'c')), std::string("not base64!")}) {
        service.answerJson("/peers", 200,
                           {{"address", "10.66.1.2/32"}, {"kem_ciphertext", ciphertext}});
        EXPECT_EQ(refusalOf(grantFor(service)), sentence);
    }
}

// The order of choice shows in the rows: no answer and 503 have fixed sentences, even when 503
// brings an error text. Other statuses use the error string if there is one, else the number.
TEST(Exchange, MapsEachStatusToItsSentence) {
    test::ServiceFixture service;
    const struct {
        int status;  // 0: the connection is closed without an answer
        const char* body;
        const char* sentence;
    } cases[] = {
        {0, "", "the tunnel's server could not be reached"},
        {503, R"({"error":"ignored"})", "the tunnel's server is full"},
        {500, R"({"error":"that grant is spent"})", "that grant is spent"},
        {500, "", "the tunnel's server said no (500)"},
        {404, R"({"error":null})", "the tunnel's server said no (404)"},
        {302, "", "the tunnel's server said no (302)"},
    };
    for (const auto& row : cases) {
        if (row.status == 0) {
            service.closeConnection("/peers");
        } else {
            service.answer("/peers", row.status, row.body);
        }
        EXPECT_EQ(refusalOf(grantFor(service)), row.sentence) << row.status;
    }
    // Neither a plain nor an expired address gets as far as a request, and both read as
    // unreachable.
    servers::Grant plain = grantFor(service);
    plain.peers = service.plainUrl("/peers");
    EXPECT_EQ(refusalOf(plain), "the tunnel's server could not be reached");
    plain.peers = service.untrustedUrl(test::Untrusted::Expired, "/peers");
    EXPECT_EQ(refusalOf(plain), "the tunnel's server could not be reached");
    // Six rows give six logged requests, the closed connection included. The two addresses tried
    // after the loop add none.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

// A 200 that is not JSON is not thrown as a refusal: the fields stay empty and only the grant's
// endpoint is filled. Callers must therefore ask usable() before they use a place.
TEST(Exchange, AnAnswerThatIsNoObjectGivesAnUnusablePlace) {
    test::ServiceFixture service;
    service.answer("/peers", 200, "<html>welcome</html>");
    const Place place = servers::exchange(grantFor(service));
    EXPECT_EQ(place.address, "");
    EXPECT_EQ(place.serverPublicKey, "");
    EXPECT_EQ(place.dns, "");
    EXPECT_EQ(place.presharedKey, "");
    EXPECT_EQ(place.endpoint, "127.0.0.1:51820");
    EXPECT_FALSE(usable(place));
}

// The three calls meet the fixture's own answer, a 500 and a closed connection. Failure is only a
// false result, with no sentence to show.
TEST(Release, DeletesTheGrantWithoutCredentialsAndSaysWhetherTheServerTookIt) {
    test::ServiceFixture service;
    EXPECT_TRUE(servers::release(service.url("/peers"), "grant-1"));
    service.answer("/peers", 500, R"({"error":"no"})");
    EXPECT_FALSE(servers::release(service.url("/peers"), "grant-2"));
    service.closeConnection("/peers");
    EXPECT_FALSE(servers::release(service.url("/peers"), "grant-3"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].body, R"({"grant":"grant-1"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST(Release, SendsNothingWithoutHttpsAndNeverThrows) {
    test::ServiceFixture service;
    EXPECT_FALSE(servers::release(service.plainUrl("/peers"), "g-1"));
    std::string capitals = service.url("/peers");
    capitals.replace(0, 5, "HTTPS");
    EXPECT_FALSE(servers::release(capitals, "g-1"));
    // The byte 0xff is not valid UTF-8, so writing the JSON body raises inside release, which has
    // to swallow it. The address is good here, so the empty log below shows that the body failed
    // before sending.
    EXPECT_NO_THROW(servers::release(service.url("/peers"), "\xff"));
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qm

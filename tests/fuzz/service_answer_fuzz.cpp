#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/validators.h"
#include "servers/api.h"
#include "base/errors.h"
#include "servers/exchange.h"
#include "tests/fuzz/answer_members.h"
#include "tests/support/sample_place.h"

// The first byte picks the reader and whether the rest is the answer's body as bytes or the
// answer's members built field by field (texts of any length up to the 1 MiB answer cap).
// Only the errors the readers are meant to raise may come out.
namespace {

using qm::fuzz::FuzzInput;

void readExits(const nlohmann::json& json) {
    for (const auto& exit : qm::servers::exitsFrom(json)) {
        if (!qm::isExitId(exit.id) || exit.name.empty()) std::abort();
    }
}

void readGrant(const nlohmann::json& json) {
    try {
        const auto grant = qm::servers::grantFrom(json);
        if (grant.endpoint.empty() || !grant.peers.starts_with("https://")) std::abort();
        // The endpoint is checked where the program checks it: in the place made from the grant.
        qm::Place place = qm::test::samplePlace();
        place.endpoint = grant.endpoint;
        if (qm::usable(place) && (grant.endpoint.size() > qm::kMaxEndpointBytes ||
                                  grant.endpoint.find('\n') != std::string::npos))
            std::abort();
    } catch (const qm::servers::NotYet&) {
    }
}

void readChat(std::string_view body) {
    const std::string reply = qm::servers::chatReply(body);
    if (reply.size() > 1200 || (!reply.empty() && static_cast<unsigned char>(reply[0]) <= 0x20))
        std::abort();
}

nlohmann::json builtAnswer(FuzzInput& in, int reader) {
    using qm::fuzz::answerWith;
    switch (reader) {
        case 0: {
            nlohmann::json exits = nlohmann::json::array();
            for (int count = in.byte() % 6; count > 0; --count) {
                if (in.byte() % 8 == 0) exits.push_back(in.field());  // not an object
                else exits.push_back(answerWith(in, {"country", "id", "name", "state"}));
            }
            return {{"exits", exits}};
        }
        case 1: return answerWith(in, {"endpoint", "grant", "peers", "until"});
        case 2: return answerWith(in, {"address", "tunnel"});
        default: return answerWith(in, {"reply"});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t choice = in.byte();
    const int reader = choice % 4;
    nlohmann::json json;
    if (choice & 4) {
        json = builtAnswer(in, reader);
        if (reader == 3) {
            readChat(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return 0;
        }
    } else {
        if (reader == 3) {
            readChat(in.rest());
            return 0;
        }
        json = nlohmann::json::parse(in.rest(), nullptr, false, false);
        if (!json.is_object()) json = nlohmann::json::object();
    }
    switch (reader) {
        case 0: readExits(json); break;
        case 1: readGrant(json); break;
        default: qm::servers::checkFrom(json); break;
    }
    return 0;
}

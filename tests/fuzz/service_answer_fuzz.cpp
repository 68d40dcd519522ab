#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/validators.h"
#include "servers/api.h"
#include "servers/errors.h"

// The first byte picks the reader; the rest is the answer's body, read as the service client
// reads it. Only the errors the readers are meant to raise may come out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 4 == 3) {
        const std::string reply = qm::servers::chatReply(body);
        if (reply.size() > 1200 || (!reply.empty() && static_cast<unsigned char>(reply[0]) <= 0x20))
            std::abort();
        return 0;
    }
    auto json = nlohmann::json::parse(body, nullptr, false, false);
    if (!json.is_object()) json = nlohmann::json::object();
    switch (data[0] % 4) {
        case 0:
            for (const auto& exit : qm::servers::exitsFrom(json)) {
                if (!qm::isExitId(exit.id) || exit.name.empty()) std::abort();
            }
            break;
        case 1:
            try {
                const auto grant = qm::servers::grantFrom(json);
                if (grant.endpoint.empty() || !grant.peers.starts_with("https://")) std::abort();
            } catch (const qm::servers::NotYet&) {
            }
            break;
        default:
            qm::servers::checkFrom(json);
            break;
    }
    return 0;
}

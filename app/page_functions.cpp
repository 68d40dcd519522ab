#include "app/page_functions.h"

#include <stdexcept>

#include "app/answers.h"
#include "app/login_start.h"
#include "app/login_switch.h"
#include "app/reminders.h"
#include "base/tunnel_network.h"
#include "base/every_step.h"
#include "servers/api.h"
#include "servers/http.h"
#include "state/seal.h"
#include "tunnel/resolver_question.h"

namespace qm {

using nlohmann::json;

namespace {
// The whole of one question through the tunnel: three tries, a second and a half each.
constexpr std::chrono::milliseconds kQuestionWait{4500};
}  // namespace

Session::Session(const std::filesystem::path& folder, Tunnel& (*takeTunnel)(), std::string baseUrl,
                 Continuity::Seams seams)
    : clientBead(folder / "bead"),
      tunnel(takeTunnel()),
      client(clientBead, tunnel, std::move(baseUrl)),
      continuity(client, tunnel, std::move(seams)),
      companionBead(folder / "companion"),
      companion(companionBead) {}

Continuity::Seams Session::tunnelSeams() {
    Continuity::Seams seams;
    seams.askThroughTunnel = [] { return resolverAnswers(kTunnelDns, kQuestionWait); };
    return seams;
}

std::optional<json> stateWhileRenewing(Session& session) {
    if (!session.continuity.renewing()) return std::nullopt;
    const std::lock_guard guard(session.stateGuard);
    if (session.lastState.is_null()) return std::nullopt;
    json state = session.lastState;
    state["tunnel"] = conditionName(TunnelCondition::Renewing);
    return state;
}

namespace {

// Up only when nothing is missing: a tunnel that lacks something is not asked.
bool tunnelUp(Tunnel& tunnel, const std::string& missing) {
    return missing.empty() && tunnel.isUp();
}

json counted(json answer, const CompanionCounts& counts) {
    answer["notes"] = counts.notes;
    answer["reminders"] = counts.reminders;
    answer["ok"] = true;
    return answer;
}

}  // namespace

std::vector<std::pair<std::string, Bridge::Body>> lockedPageFunctions(
    std::shared_ptr<Session> session) {
    Session* const s = session.get();
    // Every body holds the session, so it stays whole while any call still runs.
    auto keep = [session](auto work) -> Bridge::Body {
        return [session, work](const std::string& request) { return work(request); };
    };
    std::vector<std::pair<std::string, Bridge::Body>> functions;

    functions.emplace_back("qm_state", keep([s](const std::string&) {
                               const std::string missing = s->tunnel.missing();
                               json state;
                               state["missing"] = missing;
                               state["missingLink"] = s->tunnel.missingLink();
                               const bool up = tunnelUp(s->tunnel, missing);
                               state["up"] = up;
                               // Whether it carries, renews, stalled or is blocked with its
                               // link gone: the page says on only while it carries.
                               state["tunnel"] = conditionName(
                                   up ? s->continuity.condition() : TunnelCondition::Off);
                               state["renews"] = s->tunnel.renewsQuietly();
                               state["strict"] = s->client.strict();
                               state["signedIn"] = s->client.signedIn();
                               state["blocksOutside"] = s->tunnel.blocksOutside();
                               state["builtIn"] = !s->tunnel.usesWireGuard();
                               state["onAtLogin"] = onAtLogin(s->clientBead);
                               state["loginError"] = s->loginFailure;
                               state["offersLocalNetwork"] = s->tunnel.offersLocalNetwork();
                               state["localNetwork"] = s->client.localNetwork();
                               // Said until the window has once been closed behind the icon.
                               state["behindIcon"] = s->iconShown.load() &&
                                                     !s->clientBead.get(kBehindIconTold);
                               const std::lock_guard guard(s->stateGuard);
                               s->lastState = state;
                               return state;
                           }));
    functions.emplace_back("qm_connect", keep([s](const std::string&) -> json {
                               const std::string missing = s->tunnel.missing();
                               if (!missing.empty()) return {{"error", missing}, {"ok", false}};
                               // A stalled tunnel, or one due for the new day, is renewed, not
                               // put up again on its old place.
                               const TunnelCondition before = s->continuity.condition();
                               if (before == TunnelCondition::Stalled ||
                                   before == TunnelCondition::Due) {
                                   s->client.renew();
                               } else {
                                   s->client.connect();
                               }
                               s->continuity.reset();
                               return {{"ok", true}, {"up", s->tunnel.isUp()}};
                           }));
    functions.emplace_back("qm_disconnect", keep([s](const std::string&) -> json {
                               s->client.disconnect();
                               s->continuity.reset();
                               return {{"ok", true}, {"up", s->tunnel.isUp()}};
                           }));
    functions.emplace_back("qm_walk_away", keep([s](const std::string&) -> json {
                               // All that can go goes, even after something that could
                               // not; the first failure is the answer.
                               bool serverTold = false;
                               everyStep(
                                   [s, &serverTold] {
                                       everyStep(
                                           [s, &serverTold] { serverTold = s->client.walkAway(); },
                                           [s] { s->companion.forget(); },
                                           // Taken down on purpose: not a drop to tell of.
                                           [s] { s->continuity.reset(); });
                                       // The key goes only when both beads went: it still
                                       // opens whatever stayed.
                                       if (!forgetSealKey()) {
                                           throw std::runtime_error("could not delete seal-key");
                                       }
                                   },
                                   // Nothing is left to start the program at the next login.
                                   [] { removeLoginStart(); });
                               return {{"ok", true}, {"serverTold", serverTold}};
                           }));
    functions.emplace_back(
        "qm_exits", keep([s](const std::string&) -> json {
            json exits = json::array();
            for (const auto& exit : s->client.exits()) {
                exits.push_back({{"blocklist", exit.blocklist}, {"id", exit.id}, {"name", exit.name}, {"up", exit.up}});
            }
            return {{"chosen", s->client.exit()}, {"exits", exits}, {"ok", true}};
        }));
    functions.emplace_back("qm_choose", keep([s](const std::string& request) -> json {
                               s->client.choose(firstString(request));
                               return {{"ok", true}};
                           }));
    functions.emplace_back("qm_strict", keep([s](const std::string& request) -> json {
                               s->client.setStrict(firstBool(request));
                               return {{"ok", true}};
                           }));
    functions.emplace_back(
        "qm_check", keep([s](const std::string&) -> json {
            const auto check = s->client.check();
            return {{"address", check.address}, {"ok", true}, {"tunnel", check.tunnel}};
        }));
    functions.emplace_back("qm_sign_in", keep([s](const std::string& request) -> json {
                               return s->client.signIn(firstString(request));
                           }));
    functions.emplace_back("qm_companion", keep([s](const std::string& request) {
                               const std::string missing = s->tunnel.missing();
                               const bool up = tunnelUp(s->tunnel, missing);
                               const std::int64_t now = nowMilliseconds();
                               const CompanionReply reply =
                                   s->companion.handle(firstString(request), now, up);
                               json answer;
                               answer["say"] = reply.say;
                               answer["ask"] = reply.ask;
                               answer["protect"] = reply.protect;
                               answer["quiet"] = reply.quiet;
                               return counted(std::move(answer), s->companion.counts());
                           }));
    functions.emplace_back("qm_companion_state", keep([s](const std::string&) {
                               s->pageReady.store(true);
                               return counted(json::object(), s->companion.counts());
                           }));
    functions.emplace_back("qm_companion_forget", keep([s](const std::string&) -> json {
                               s->companion.forget();
                               return {{"ok", true}};
                           }));
    // The "On at login" switch: the answer says where it really stands, failed or not.
    functions.emplace_back("qm_at_login", keep([s](const std::string& request) -> json {
                               try {
                                   setOnAtLogin(s->clientBead, firstBool(request), thisProgram());
                               } catch (const std::exception& failure) {
                                   return {{"error", failure.what()},
                                           {"ok", false},
                                           {"onAtLogin", onAtLogin(s->clientBead)}};
                               }
                               return {{"ok", true}, {"onAtLogin", onAtLogin(s->clientBead)}};
                           }));
    functions.emplace_back("qm_local_network", keep([s](const std::string& request) -> json {
                               s->client.setLocalNetwork(firstBool(request));
                               return {{"ok", true}};
                           }));
    return functions;
}

json askBrisane(const std::string& baseUrl, const std::string& request) {
    const std::string body = servers::chatBody(firstString(request));
    const auto reply = servers::httpRequest("POST", baseUrl + "/v1/chat", body, "");
    if (reply.status != 200) return {{"ok", false}};
    const std::string say = servers::chatReply(reply.body);
    if (say.empty()) return {{"ok", false}};
    return {{"ok", true}, {"say", say}};
}

bool mayOpen(std::string_view address, std::string_view siteHost, std::string_view missingLink) {
    if (address.empty()) return false;
    const std::string root = "https://" + std::string(siteHost) + "/";
    return address.starts_with(root) || address == missingLink;
}

}  // namespace qm

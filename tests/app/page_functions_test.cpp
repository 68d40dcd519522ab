#include "app/page_functions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "app/answers.h"
#include "app/login_start.h"
#include "base/utc_today.h"
#include "keys/wireguard_keys.h"
#include "tests/support/pinned_file.h"
#include "tests/support/sample_place.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"
#include "tunnel/wg_quick_tunnel.h"

namespace qm {
namespace {

using nlohmann::json;

// A tunnel that says what the test tells it to and counts what it is asked.
class FakeTunnel : public Tunnel {
public:
    std::string missingSentence;
    std::string link;
    bool upNow = false;
    bool wireGuard = true;
    int upCalls = 0;
    int isUpCalls = 0;
    bool cutOffNow = false;
    bool quiet = false;
    bool offersLocal = false;
    std::vector<bool> localAsked;  // what each letLocalNetwork was told
    std::function<void()> onUp;

    std::string missing() override { return missingSentence; }
    std::string missingLink() override { return link; }
    bool isUp() override {
        ++isUpCalls;
        return upNow;
    }
    void up(const SecretText&) override {
        ++upCalls;
        if (onUp) onUp();
        upNow = true;
    }
    void down() override { upNow = false; }
    void forget() override { upNow = false; }
    bool blocksOutside() override { return false; }
    bool usesWireGuard() override { return wireGuard; }
    bool cutOff() override { return cutOffNow; }
    bool renewsQuietly() override { return quiet; }
    bool offersLocalNetwork() override { return offersLocal; }
    void letLocalNetwork(bool on) override { localAsked.push_back(on); }
};

FakeTunnel theTunnel;
FakeTunnel& fakeTunnel() { return theTunnel; }
Tunnel& takeTunnel() { return theTunnel; }

class PageFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        fakeTunnel() = FakeTunnel();
        // No service answers here: a refused connection, at once.
        Continuity::Seams seams;
        seams.askThroughTunnel = [] { return false; };  // a tunnel that carries nothing
        seams.steady = [this] { return steady; };
        session = std::make_shared<Session>(scratch.path(), &takeTunnel, "https://127.0.0.1:9",
                                            seams);
        for (auto& [name, body] : lockedPageFunctions(session)) functions[name] = body;
    }
    // The answer exactly as the page would receive it.
    std::string call(const std::string& name, const std::string& request = "[]") {
        return writeAnswer(lockedEnvelope(functions.at(name), request));
    }

    test::ScratchFolder scratch;
    Watch::Clock::time_point steady{};
    std::shared_ptr<Session> session;
    std::map<std::string, Bridge::Body> functions;
};

TEST_F(PageFunctions, AreTheLockedOnesInBindingOrder) {
    std::vector<std::string> names;
    for (const auto& [name, body] : lockedPageFunctions(session)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"qm_state", "qm_connect", "qm_disconnect",
                                               "qm_walk_away", "qm_exits", "qm_choose", "qm_strict",
                                               "qm_check", "qm_sign_in", "qm_companion",
                                               "qm_companion_state", "qm_companion_forget",
                                               "qm_at_login", "qm_local_network"}));
}

TEST_F(PageFunctions, StateAndConnectDoNotAskATunnelThatLacksSomething) {
    auto& tunnel = fakeTunnel();
    tunnel.missingSentence = "WireGuard for Windows is not installed.";
    tunnel.link = "https://www.wireguard.com/install/";
    tunnel.upNow = true;
    tunnel.wireGuard = false;
    EXPECT_EQ(call("qm_state"), R"({"behindIcon":false,"blocksOutside":false,"builtIn":true,"localNetwork":false,)"
                                R"("loginError":"",)"
                                R"("missing":"WireGuard for Windows is not installed.",)"
                                R"("missingLink":"https://www.wireguard.com/install/",)"
                                R"("offersLocalNetwork":false,"onAtLogin":false,"renews":false,)"
                                R"("signedIn":false,"strict":false,)"
                                R"("tunnel":"off","up":false})");
    EXPECT_EQ(call("qm_connect"),
              R"({"error":"WireGuard for Windows is not installed.","ok":false})");
    EXPECT_EQ(tunnel.isUpCalls, 0);
    EXPECT_EQ(tunnel.upCalls, 0);

    tunnel.missingSentence.clear();
    EXPECT_EQ(call("qm_state"), R"({"behindIcon":false,"blocksOutside":false,"builtIn":true,"localNetwork":false,)"
                                R"("loginError":"",)"
                                R"("missing":"",)"
                                R"("missingLink":"https://www.wireguard.com/install/",)"
                                R"("offersLocalNetwork":false,"onAtLogin":false,"renews":false,)"
                                R"("signedIn":false,"strict":false,)"
                                R"("tunnel":"carrying","up":true})");
}

TEST_F(PageFunctions, StateSaysWhetherTheTunnelCarriesAndIsReadAfreshEachTime) {
    auto& tunnel = fakeTunnel();
    tunnel.quiet = true;
    const auto state = [&] { return json::parse(call("qm_state")); };
    const auto stall = [&] {
        for (int miss = 0; miss < Watch::kMisses; ++miss) {
            ASSERT_EQ(session->continuity.next(), Continuity::Next::Ask);
            session->continuity.heard(session->continuity.ask());
            steady += Watch::kAgain;
        }
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* tunnel;
        bool up;
    } cases[] = {
        {"off", [&] { tunnel.upNow = false; }, "off", false},
        {"carrying", [&] { tunnel.upNow = true; }, "carrying", true},
        {"stalled", stall, "stalled", true},
        {"blocked with the link gone", [&] { tunnel.cutOffNow = true; }, "blocked", true},
        {"off again, though the watch last heard nothing",
         [&] { tunnel.cutOffNow = tunnel.upNow = false; }, "off", false},
    };
    for (const auto& c : cases) {
        c.arrange();
        const json answer = state();
        EXPECT_EQ(answer["tunnel"], c.tunnel) << c.name;
        EXPECT_EQ(answer["up"], c.up) << c.name;
        EXPECT_EQ(answer["renews"], true) << c.name;
    }

    // While a renewal holds the lock, the page is answered without it: renewing, the rest as read.
    EXPECT_EQ(stateWhileRenewing(*session), std::nullopt) << "no renewal under way";
    tunnel.upNow = true;
    tunnel.wireGuard = false;  // renewed by putting it up again, with no service to ask
    std::optional<json> during;
    tunnel.onUp = [&] { during = stateWhileRenewing(*session); };
    session->continuity.renew();
    ASSERT_TRUE(during);
    EXPECT_EQ((*during)["tunnel"], "renewing");
    EXPECT_EQ((*during)["up"], false) << "the rest as the last answer read it";
    EXPECT_EQ(stateWhileRenewing(*session), std::nullopt);
}

TEST_F(PageFunctions, ConnectRenewsAStalledTunnelAndForgetsWhatTheWatchHeard) {
    auto& tunnel = fakeTunnel();
    tunnel.upNow = true;
    for (int miss = 0; miss < Watch::kMisses; ++miss) {
        session->continuity.next();
        session->continuity.heard(false);
    }
    ASSERT_EQ(json::parse(call("qm_state"))["tunnel"], "stalled");
    tunnel.wireGuard = false;  // renewed by putting it up again, with no service to ask
    EXPECT_EQ(call("qm_connect"), R"({"ok":true,"up":true})");
    EXPECT_EQ(tunnel.upCalls, 1);
    EXPECT_EQ(json::parse(call("qm_state"))["tunnel"], "carrying");
}

// Where a renewal takes a click (Windows), a tunnel on a place past its day still carries but is
// due: the click renews it (a new key, then the grant), while the place still carries that.
TEST_F(PageFunctions, APlacePastItsDayIsDueWhereAClickRenewsAndTheClickRenews) {
    auto& tunnel = fakeTunnel();
    tunnel.upNow = true;
    tunnel.quiet = false;
    Place place = test::samplePlace();
    place.until = utcDayOf(std::chrono::system_clock::now() - std::chrono::hours(24));
    const SecretText key = newPrivateKey();
    session->clientBead.set("wg-private", key);
    session->clientBead.set("key-made", utcToday());
    session->clientBead.set("place", placeText(place));
    session->clientBead.set("peers", "https://127.0.0.1:9/v1/peers");
    EXPECT_EQ(json::parse(call("qm_state"))["tunnel"], "due");
    EXPECT_EQ(json::parse(call("qm_state"))["renews"], false);
    tunnel.quiet = true;
    EXPECT_EQ(json::parse(call("qm_state"))["tunnel"], "carrying") << "renewed by the program itself";
    tunnel.quiet = false;

    // No service answers here, so the renewal fails at its grant, after its new key.
    EXPECT_EQ(json::parse(call("qm_connect"))["ok"], false);
    EXPECT_NE(session->clientBead.get("wg-private"), key) << "the click renewed; it did not connect";
}

// The Linux tunnel on a computer without wg-quick, resolvconf or pkexec.
test::FakeSystem bareSystem;
WgQuickTunnel bareLinuxTunnel(bareSystem);
Tunnel& takeBareLinuxTunnel() { return bareLinuxTunnel; }

TEST_F(PageFunctions, ALinuxComputerWithoutWireGuardIsToldWhatToInstallAndWhere) {
    bareSystem.administrator = false;
    const auto bare =
        std::make_shared<Session>(scratch.path(), &takeBareLinuxTunnel, "https://127.0.0.1:9");
    std::map<std::string, Bridge::Body> on;
    for (auto& [name, body] : lockedPageFunctions(bare)) on[name] = body;
    const auto ask = [&](const std::string& name) {
        return json::parse(writeAnswer(lockedEnvelope(on.at(name), "[]")));
    };
    const std::string sentence =
        "WireGuard is not installed on this computer. Install wireguard-tools to use the tunnel.";
    const json state = ask("qm_state");
    EXPECT_EQ(state["missing"], sentence);
    EXPECT_EQ(state["missingLink"], "https://www.wireguard.com/install/");
    EXPECT_EQ(state["up"], false);
    EXPECT_EQ(ask("qm_connect"), (json{{"ok", false}, {"error", sentence}}));
    EXPECT_TRUE(bareSystem.commands.empty()) << "something was run";
}

TEST_F(PageFunctions, ArgumentsOfTheWrongKindFallBack) {
    EXPECT_EQ(call("qm_strict", "[true]"), R"({"ok":true})");
    EXPECT_TRUE(session->client.strict());
    EXPECT_EQ(call("qm_strict", R"(["true"])"), R"({"ok":true})");  // text is not a boolean
    EXPECT_FALSE(session->client.strict());
    EXPECT_EQ(call("qm_strict", R"({"on":true})"), R"({"ok":true})");  // not an array
    EXPECT_FALSE(session->client.strict());

    EXPECT_EQ(call("qm_choose", "[42]"), R"({"ok":true})");
    EXPECT_EQ(session->client.exit(), "");

    EXPECT_EQ(call("qm_sign_in", R"(["not a key"])"), "false");
    EXPECT_EQ(call("qm_sign_in", "[" + std::string(64, '7') + "]"), "false");  // a number
    EXPECT_EQ(call("qm_sign_in", "[\"" + std::string(64, 'a') + "\"]"), "true");
    EXPECT_TRUE(session->client.signedIn());

    const auto unreadable = json::parse(call("qm_strict", "[tru"));
    EXPECT_EQ(unreadable["ok"], false);
    EXPECT_TRUE(unreadable["error"].is_string());
}

// Where the tunnel cannot let the computer's own networks through, the switch cannot be turned
// on; where it can, a tunnel that is on changes at once, and walking away forgets the switch.
TEST_F(PageFunctions, TheLocalNetworkSwitchHoldsOnlyWhereTheTunnelOffersIt) {
    auto& tunnel = fakeTunnel();
    const auto state = [&] { return json::parse(call("qm_state")); };
    EXPECT_EQ(call("qm_local_network", "[true]"), R"({"ok":true})");
    EXPECT_EQ(state()["localNetwork"], false) << "kept though the tunnel cannot do it";
    EXPECT_EQ(state()["offersLocalNetwork"], false);
    EXPECT_FALSE(session->clientBead.get("local-network"));

    tunnel.offersLocal = true;
    EXPECT_EQ(call("qm_local_network", "[true]"), R"({"ok":true})");
    EXPECT_EQ(state()["localNetwork"], true);
    EXPECT_EQ(state()["offersLocalNetwork"], true);
    EXPECT_TRUE(tunnel.localAsked.empty()) << "a tunnel that is off was asked to change";
    tunnel.upNow = true;
    EXPECT_EQ(call("qm_local_network", R"(["false"])"), R"({"ok":true})");  // text is not a boolean
    EXPECT_EQ(tunnel.localAsked, std::vector<bool>{false});
    EXPECT_EQ(state()["localNetwork"], false);
    call("qm_local_network", "[true]");
    EXPECT_EQ(tunnel.localAsked, (std::vector<bool>{false, true}));

    EXPECT_EQ(call("qm_walk_away"), R"({"ok":true,"serverTold":true})");
    EXPECT_EQ(state()["localNetwork"], false);
}

TEST_F(PageFunctions, TheCompanionAnswersWithCountsAndSortedKeys) {
    EXPECT_FALSE(session->pageReady.load());
    EXPECT_EQ(call("qm_companion_state"), R"({"notes":0,"ok":true,"reminders":0})");
    EXPECT_TRUE(session->pageReady.load());

    const std::string remembered =
        call("qm_companion", R"(["remember that the key is under the mat"])");
    const auto answer = json::parse(remembered);
    EXPECT_TRUE(remembered.starts_with(R"({"ask":"")")) << remembered;
    EXPECT_TRUE(remembered.ends_with("\"}")) << remembered;  // "say" comes last
    EXPECT_EQ(answer["notes"], 1);
    EXPECT_EQ(answer["reminders"], 0);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_FALSE(answer["say"].get<std::string>().empty());

    // An empty argument list is the empty sentence.
    const auto empty = json::parse(call("qm_companion"));
    EXPECT_EQ(empty["ok"], true);
    EXPECT_EQ(empty["notes"], 1);

    EXPECT_EQ(call("qm_companion_forget"), R"({"ok":true})");
    EXPECT_EQ(call("qm_companion_state"), R"({"notes":0,"ok":true,"reminders":0})");
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "companion"));
}

// What closing the window does is said while a status icon is shown, until the window has once
// been closed behind it; walking away forgets that it was said.
TEST_F(PageFunctions, StateSaysWhatClosingDoesUntilTheWindowWasOnceClosedBehindTheIcon) {
    const auto behind = [&] { return json::parse(call("qm_state"))["behindIcon"]; };
    EXPECT_EQ(behind(), false);
    session->iconShown.store(true);
    EXPECT_EQ(behind(), true);
    session->clientBead.set(kBehindIconTold, "yes");
    EXPECT_EQ(behind(), false);
    call("qm_walk_away");
    EXPECT_EQ(behind(), true);
}

// Taking the tunnel down on purpose is no drop to tell of.
TEST_F(PageFunctions, DisconnectingAndWalkingAwayCountAsThePersonsOwnChanges) {
    const unsigned before = session->continuity.resets();
    call("qm_disconnect");
    EXPECT_EQ(session->continuity.resets(), before + 1);
    call("qm_walk_away");
    EXPECT_EQ(session->continuity.resets(), before + 2);
}

TEST_F(PageFunctions, WalkingAwayForgetsTheCompanionToo) {
    call("qm_companion", R"(["remember that the bike is blue"])");
    call("qm_sign_in", "[\"" + std::string(64, 'b') + "\"]");
    EXPECT_EQ(call("qm_walk_away"), R"({"ok":true,"serverTold":true})");
    EXPECT_FALSE(session->client.signedIn());
    EXPECT_EQ(call("qm_companion_state"), R"({"notes":0,"ok":true,"reminders":0})");
}

// A place whose server cannot be reached: everything here goes, and the page is told the server
// was not.
TEST_F(PageFunctions, WalkingAwaySaysWhenTheServerCouldNotBeTold) {
    session->clientBead.set("place", "10.66.4.7/32\nkT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n"
                                     "10.66.0.53\nde-1.tunnel.example:51820\ngrant-1\n2099-01-01\n");
    session->clientBead.set("peers", "https://127.0.0.1:9/peers");
    EXPECT_EQ(call("qm_walk_away"), R"({"ok":true,"serverTold":false})");
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "bead"));
}

TEST_F(PageFunctions, WalkingAwayThatLeavesTheBeadSaysSoAndStillForgetsTheCompanion) {
    call("qm_companion", R"(["remember that the bike is blue"])");
    call("qm_sign_in", "[\"" + std::string(64, 'b') + "\"]");
    const auto answer = test::whilePinned(scratch.path() / "bead", [&] {
        const std::string walked = call("qm_walk_away");
        return walked + call("qm_companion_state");
    });
    if (!answer) GTEST_SKIP() << "no file can be pinned here";
    EXPECT_EQ(*answer, R"({"error":"could not delete bead","ok":false})"
                       R"({"notes":0,"ok":true,"reminders":0})");
}

// The start entry is the test's own: its scratch configuration home on Linux, the test prefix's
// HKCU on Windows, left without one.
class StartEntry : public PageFunctions {
protected:
    void SetUp() override {
        PageFunctions::SetUp();
        removeLoginStart();
    }
    void TearDown() override { removeLoginStart(); }
    // Where the entry is a file (Linux), the file itself.
    static std::optional<std::filesystem::path> entryFile() {
        const std::filesystem::path place = loginStartPlace();
        if (!place.is_absolute()) return std::nullopt;
        return place;
    }
};

TEST_F(StartEntry, TheSwitchWritesAndRemovesTheEntryAndTheStateSaysSo) {
    const auto onAtLogin = [&] { return json::parse(call("qm_state"))["onAtLogin"]; };
    EXPECT_EQ(onAtLogin(), false);
    EXPECT_EQ(call("qm_at_login", "[true]"), R"({"ok":true,"onAtLogin":true})");
    EXPECT_TRUE(loginStartPresent());
    EXPECT_EQ(onAtLogin(), true);
    EXPECT_EQ(call("qm_at_login", "[false]"), R"({"ok":true,"onAtLogin":false})");
    EXPECT_FALSE(loginStartPresent());
    EXPECT_EQ(onAtLogin(), false);
    // Anything but true is off, as for strict blocking.
    call("qm_at_login", "[true]");
    EXPECT_EQ(call("qm_at_login", R"(["true"])"), R"({"ok":true,"onAtLogin":false})");
    EXPECT_FALSE(loginStartPresent());
}

TEST_F(StartEntry, AnEntryThatCannotBeWrittenAnswersWhereTheSwitchReallyIs) {
    const auto file = entryFile();
    if (!file) GTEST_SKIP() << "the entry is no file here";
    std::filesystem::create_directories(file->parent_path().parent_path());
    test::writeFile(file->parent_path(), "");  // its folder is a file
    EXPECT_EQ(call("qm_at_login", "[true]"), json({{"error", "could not write " + file->string()},
                                                   {"ok", false},
                                                   {"onAtLogin", false}})
                                                 .dump());
    EXPECT_EQ(json::parse(call("qm_state"))["onAtLogin"], false);
}

TEST_F(StartEntry, WalkingAwayRemovesTheEntry) {
    call("qm_at_login", "[true]");
    ASSERT_TRUE(loginStartPresent());
    EXPECT_EQ(call("qm_walk_away"), R"({"ok":true,"serverTold":true})");
    EXPECT_FALSE(loginStartPresent());
    EXPECT_EQ(json::parse(call("qm_state"))["onAtLogin"], false);
}

TEST_F(StartEntry, WalkingAwayThatCannotRemoveTheEntrySaysSoAndForgetsTheRest) {
    const auto file = entryFile();
    if (!file) GTEST_SKIP() << "the entry is no file here";
    call("qm_companion", R"(["remember that the bike is blue"])");
    call("qm_at_login", "[true]");
    const auto answer = test::whilePinned(*file, [&] {
        // In the forked child no session bus is asked for the seal key: GLib's threads of the
        // parent are not there to answer.
        test::setEnvironment("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        test::setEnvironment("XDG_RUNTIME_DIR", std::nullopt);
        const std::string walked = call("qm_walk_away");
        const std::string companion = call("qm_companion_state");
        return walked + companion +
               (std::filesystem::exists(scratch.path() / "bead") ? " bead kept" : " bead gone");
    });
    if (!answer) GTEST_SKIP() << "no file can be pinned here";
    EXPECT_EQ(*answer, json({{"error", "could not delete " + file->string()}, {"ok", false}}).dump() +
                           R"({"notes":0,"ok":true,"reminders":0} bead gone)");
}

TEST_F(PageFunctions, AServiceThatCannotBeReachedIsAnErrorObjectOrOkFalse) {
    const auto exits = json::parse(call("qm_exits"));
    EXPECT_EQ(exits["ok"], false);
    EXPECT_FALSE(exits["error"].get<std::string>().empty());
    EXPECT_EQ(writeAnswer(askBrisane("https://127.0.0.1:9", R"(["what is a tunnel?"])")),
              R"({"ok":false})");
}

TEST(OpeningAddresses, OnlyTheSiteAndTheMissingLink) {
    const struct {
        std::string address;
        bool allowed;
    } cases[] = {
        {"https://quillmere.example/", true},
        {"https://quillmere.example/plans?k=1", true},
        {"https://quillmere.example", false},  // no final "/"
        {"https://quillmere.example.evil/", false},
        {"https://quillmere.example@evil.example/", false},
        {"http://quillmere.example/", false},
        {"HTTPS://quillmere.example/", false},
        {"https://QUILLMERE.example/", false},
        {"https://www.wireguard.com/install/", true},  // the missing link, byte for byte
        {"https://www.wireguard.com/install", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayOpen(c.address, "quillmere.example", "https://www.wireguard.com/install/"),
                  c.allowed)
            << c.address;
    }
    EXPECT_FALSE(
        mayOpen("", "quillmere.example", ""));  // nothing to open even when none is missing
}

}  // namespace
}  // namespace qm

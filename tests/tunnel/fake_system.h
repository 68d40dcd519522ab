// A stand-in for the system that records what the tunnels run and plays back exit codes, output,
// service and link states, the programs found and the authority's download. One stand-in answers
// every tunnel's questions, so that the choosing tunnel's two halves share it as they share the
// real Windows system.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "keys/base64.h"
#include "state/utf8_path.h"
#include "tunnel/encoded_command.h"
#include "tunnel/ikev2_tunnel.h"
#include "tunnel/wg_quick_tunnel.h"
#include "tunnel/wireguard_service_tunnel.h"

namespace qm::test {

class FakeSystem final : public WgQuickSystem, public WireGuardServiceSystem, public Ikev2System {
public:
    using Command = std::vector<std::string>;

    // Every program run, in order: runHidden's argv as given, runElevated's as "elevated",
    // the program and its arguments.
    std::vector<Command> commands;
    int serviceAsks = 0;
    int pauses = 0;
    std::chrono::milliseconds paused{0};
    std::vector<std::string> fetched;

    std::filesystem::path wireGuardPath = "Program Files/WireGuard/wireguard.exe";
    // The service's state for the n-th ask (counting from 0).
    std::function<std::uint32_t(int ask)> service = [](int) { return 0u; };
    std::function<std::int32_t(const Command&)> elevated = [](const Command&) { return 0; };
    std::function<ProcessResult(const Command&)> hidden = [](const Command&) {
        return ProcessResult{0, ""};
    };
    // Linux: the programs the system folders hold, by name, and the link's state for the n-th ask.
    std::map<std::string, std::filesystem::path> programs;
    bool administrator = true;
    int linkAsks = 0;
    std::function<LinkState(int ask)> link = [](int) { return LinkState::Absent; };
    // Linux: the tunnel helper's path, what each run of it answers, and the kill switch.
    std::filesystem::path helperPath = "/usr/lib/quillmere/quillmere-tunnel-helper";
    std::function<ProcessResult(const Command&)> helper = [](const Command&) {
        return ProcessResult{0, ""};
    };
    bool held = false;
    // Linux: the networks attached now, and what the helper recorded it lets through of them.
    std::string attached;
    std::optional<std::string> letThrough;
    // The block cannot be seen from here: it may hold.
    bool unseen = false;
    servers::HttpReply authority{200, "authority certificate"};
    bool trusted = false;
    bool confined = true;
    // Another judge of the authority, such as the real one, in place of confined.
    std::function<bool(std::string_view, std::string_view)> confinedCheck;
    std::vector<std::string> confinedHosts;
    // The host chosen at install: not the built-in one, so that a use of the built-in one shows.
    std::string chosenHost = "vpn.chosen.example";

    std::filesystem::path systemProgram(std::wstring_view name) override {
        return std::filesystem::path("System32") / name;
    }
    std::filesystem::path wireGuardProgram() override { return wireGuardPath; }
    ProcessResult runHidden(const Command& argv) override {
        commands.push_back(argv);
        return hidden(argv);
    }
    std::int32_t runElevated(const std::filesystem::path& program, const Command& args) override {
        Command command{"elevated", utf8Text(program)};
        command.insert(command.end(), args.begin(), args.end());
        commands.push_back(command);
        return elevated(command);
    }
    std::uint32_t serviceState(std::wstring_view name) override {
        if (name != L"WireGuardTunnel$Quillmere") return 0;
        return service(serviceAsks++);
    }
    std::filesystem::path findProgram(std::string_view name) override {
        const auto found = programs.find(std::string(name));
        return found == programs.end() ? std::filesystem::path() : found->second;
    }
    bool isAdministrator() override { return administrator; }
    LinkState linkState(std::string_view name) override {
        if (name != "Quillmere") return LinkState::Absent;
        return link(linkAsks++);
    }
    void pause(std::chrono::milliseconds duration) override {
        ++pauses;
        paused += duration;
    }
    servers::HttpReply fetch(const std::string& url) override {
        fetched.push_back(url);
        return authority;
    }
    bool isAuthorityTrusted(std::string_view certificate) override {
        return trusted && certificate == authority.body;
    }
    std::filesystem::path tunnelHelper() override { return helperPath; }
    // Recorded as "helper", the verb and what it was given on standard input.
    ProcessResult runTunnelHelper(std::string_view verb, std::string_view input) override {
        Command command{"helper", std::string(verb), std::string(input)};
        commands.push_back(command);
        return helper(command);
    }
    bool killSwitchHeld() override { return held; }
    bool killSwitchMayBeHeld() override { return held || unseen; }
    std::string attachedNetworksText() override { return attached; }
    std::optional<std::string> localNetworksLetThrough() override { return letThrough; }
    bool isConfinedAuthority(std::string_view certificate, std::string_view host) override {
        confinedHosts.emplace_back(host);
        return confinedCheck ? confinedCheck(certificate, host) : confined;
    }
    std::string serviceHost() override { return chosenHost; }
};

// The sentence a call refused with, or "" when it did not throw Refused.
template <class Call>
std::string refusal(Call call) {
    try {
        call();
    } catch (const servers::Refused& refused) {
        return refused.what();
    }
    return "";
}

// An elevated run of Windows PowerShell with a script given whole (encodedCommand) on the fake
// system: the script, or "" for anything else.
inline std::string elevatedScript(const FakeSystem::Command& command) {
    FakeSystem::Command start{"elevated",
                              utf8Text(std::filesystem::path("System32") / kPowerShell)};
    const auto arguments = encodedCommand("");
    start.insert(start.end(), arguments.begin(), arguments.end() - 1);
    if (command.size() != start.size() + 1 ||
        !std::equal(start.begin(), start.end(), command.begin())) {
        return "";
    }
    const auto utf16 = base64Decode(command.back());
    if (!utf16 || utf16->size() % 2 != 0) return "";
    std::string script;
    for (std::size_t i = 0; i < utf16->size(); i += 2) {
        if ((*utf16)[i + 1] != 0) return "";
        script += static_cast<char>((*utf16)[i]);
    }
    return script;
}

}  // namespace qm::test

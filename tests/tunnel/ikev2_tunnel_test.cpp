#include "tunnel/ikev2_tunnel.h"

#include <gtest/gtest.h>
#include <settings.h>

#include "base/errors.h"
#include "keys/base64.h"
#include "state/app_folder.h"
#include "state/bead.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"

namespace qm {
namespace {

using Command = test::FakeSystem::Command;
using servers::NotYet;
using servers::Refused;
using test::refusal;

// The fake's system programs, with this platform's separator.
std::string program(const wchar_t* name) {
    return utf8Text(std::filesystem::path("System32") / name);
}

class Ikev2TunnelTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    test::FakeSystem system;
    Ikev2Tunnel tunnel{system};

    static Command list() { return {program(L"rasdial.exe")}; }
    static Command dial() {
        return {program(L"rasdial.exe"), "Quillmere", settings::tunnelUser,
                settings::tunnelPassword};
    }
    static Command powerShell(const std::string& command) {
        return {program(L"WindowsPowerShell\\v1.0\\powershell.exe"),
                "-NoProfile",
                "-NonInteractive",
                "-ExecutionPolicy",
                "Bypass",
                "-Command",
                command};
    }
    std::string entryCommand() const {
        return std::string(
                   "$ErrorActionPreference='Stop';Remove-VpnConnection -Name 'Quillmere' "
                   "-Force -ErrorAction SilentlyContinue;Add-VpnConnection -Name "
                   "'Quillmere' -ServerAddress '") +
               system.chosenHost +
               "' -TunnelType Ikev2 -AuthenticationMethod Eap -EncryptionLevel Required "
               "-RememberCredential -Force;Set-VpnConnectionIPsecConfiguration -ConnectionName "
               "'Quillmere' -AuthenticationTransformConstants GCMAES256 -CipherTransformConstants "
               "GCMAES256 -EncryptionMethod AES256 -IntegrityCheckMethod SHA256 -DHGroup ECP256 "
               "-PfsGroup ECP256 -Force";
    }
    // Where earlier versions kept the authority in the clear.
    std::filesystem::path oldAuthorityFile() { return appFolder() / "tunnel-authority.cer"; }
    // The certificate the sealed record holds, or "" when none.
    std::string remembered() {
        const auto certificate = Bead(appFolder() / "tunnel-bead").get("authority");
        return certificate ? std::string(certificate->view()) : std::string();
    }
    void remember(const std::string& certificate) {
        Bead(appFolder() / "tunnel-bead").set("authority", certificate);
    }
    static std::string elevatedScript(const Command& command) { return test::elevatedScript(command); }
    static bool carries(const std::string& script, const std::string& certificate) {
        return script.find("FromBase64String('" + base64Encode(certificate) + "')") !=
                   std::string::npos &&
               script.find("Thumbprint -ne '" + thumbprintOf(certificate) + "'") !=
                   std::string::npos;
    }
    // Windows names a certificate by the SHA-1 of its DER bytes.
    static std::string thumbprintOf(const std::string& certificate) {
        if (certificate == "authority certificate") return "FE5F8F2B2FE256AD5227B396F648297D1A2EB867";
        if (certificate == "another authority") return "00F0579B7F39985890FBA69A31D1CE687501B81D";
        return "?";
    }
    // rasdial's dial answers with this code; the other programs succeed.
    void dialAnswers(std::int32_t code) {
        system.hidden = [code](const Command& argv) {
            return ProcessResult{argv.size() == 4 ? code : 0, ""};
        };
    }
};

TEST_F(Ikev2TunnelTest, TheFirstUpChecksAndAddsTheAuthorityThenAddsTheEntryAndDials) {
    std::string script;
    system.elevated = [&](const Command& command) {
        script = elevatedScript(command);
        system.trusted = true;
        return 0;
    };
    tunnel.up(SecretText());
    EXPECT_EQ(system.fetched,
              std::vector<std::string>{"https://vpn.chosen.example/download/tunnel-authority.cer"});
    // The authority must vouch for the host chosen at install alone, not the built-in one.
    EXPECT_EQ(system.confinedHosts, std::vector<std::string>{"vpn.chosen.example"});
    ASSERT_EQ(system.commands.size(), 3u);
    EXPECT_EQ(system.commands[1], powerShell(entryCommand()));
    EXPECT_EQ(system.commands[2], dial());
    // The elevated step is handed the bytes and the thumbprint, and adds exactly that certificate
    // to the machine's roots: no file, so nothing another program could swap during the prompt.
    EXPECT_EQ(script,
              "$ErrorActionPreference='Stop';$b=[Convert]::FromBase64String('" +
                  base64Encode(system.authority.body) +
                  "');$c=New-Object System.Security.Cryptography.X509Certificates.X509Certificate2"
                  " -ArgumentList (,$b);if($c.Thumbprint -ne "
                  "'FE5F8F2B2FE256AD5227B396F648297D1A2EB867'){exit 3};$s=New-Object "
                  "System.Security.Cryptography.X509Certificates.X509Store -ArgumentList "
                  "'Root','LocalMachine';$s.Open('ReadWrite');$s.Add($c);$s.Close();exit 0");
    for (const auto& argument : system.commands[0]) {
        EXPECT_EQ(argument.find(utf8Text(appFolder())), std::string::npos) << argument;
        EXPECT_EQ(argument.find(".cer"), std::string::npos) << argument;
    }
    EXPECT_FALSE(std::filesystem::exists(oldAuthorityFile()));
    // Remembered, sealed, while trusted: walking away removes that one.
    EXPECT_EQ(remembered(), system.authority.body);
    EXPECT_FALSE(tunnel.usesWireGuard());
    EXPECT_FALSE(tunnel.blocksOutside());
}

TEST_F(Ikev2TunnelTest, ATrustedAuthorityNeedsNoPrompt) {
    system.trusted = true;
    tunnel.up(SecretText());
    EXPECT_TRUE(system.confinedHosts.empty());
    EXPECT_EQ(system.commands, (std::vector<Command>{powerShell(entryCommand()), dial()}));
}

TEST_F(Ikev2TunnelTest, NoCertificateMeansTheServerIsNotOnYet) {
    for (const servers::HttpReply& reply :
         {servers::HttpReply{0, ""}, servers::HttpReply{404, "gone"},
          servers::HttpReply{200, ""}}) {
        system.authority = reply;
        EXPECT_THROW(tunnel.up(SecretText()), NotYet) << reply.status;
    }
    EXPECT_TRUE(system.commands.empty());
}

TEST_F(Ikev2TunnelTest, AnAuthorityThatCouldVouchForOtherNamesIsRefused) {
    system.confined = false;
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText()); }),
              "the tunnel server sent an authority the app will not trust");
    EXPECT_TRUE(system.commands.empty());
    EXPECT_EQ(remembered(), "");

    // Nor is a download far longer than any certificate.
    system.confined = true;
    system.authority.body = std::string(9000, 'x');
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText()); }),
              "the tunnel server sent an authority the app will not trust");
    EXPECT_TRUE(system.commands.empty());
}

TEST_F(Ikev2TunnelTest, AddingTheAuthorityCanFail) {
    const struct {
        std::int32_t result;
        bool trustedAfter;
        const char* sentence;
    } cases[] = {
        {kPromptRefused, false,
         "Windows did not allow it. The first connection needs an administrator of this "
         "computer, once."},
        {kNotStarted, false, "Windows did not add the tunnel's authority to this computer."},
        {1, true, "Windows did not add the tunnel's authority to this computer."},
        {0, false, "Windows did not add the tunnel's authority to this computer."},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        system.trusted = false;
        system.elevated = [&](const Command&) {
            system.trusted = c.trustedAfter;
            return c.result;
        };
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText()); }), c.sentence) << c.result;
        ASSERT_EQ(system.commands.size(), 1u);
        EXPECT_TRUE(carries(elevatedScript(system.commands[0]), system.authority.body));
        // Remembered exactly while Windows trusts the authority, for walking away to remove it.
        EXPECT_EQ(remembered(), c.trustedAfter ? system.authority.body : "") << c.result;
        std::filesystem::remove(appFolder() / "tunnel-bead");
    }
}

TEST_F(Ikev2TunnelTest, AnEntryThatCannotBeAddedIsNotDialled) {
    system.trusted = true;
    system.hidden = [](const Command&) {
        return ProcessResult{1, "Add-VpnConnection : Access denied"};
    };
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText()); }),
              "Windows did not let the app add its VPN entry on this computer.");
    EXPECT_EQ(system.commands, std::vector<Command>{powerShell(entryCommand())});
}

TEST_F(Ikev2TunnelTest, EachDialCodeHasItsSentence) {
    system.trusted = true;
    const struct {
        std::int32_t code;
        std::string sentence;
    } cases[] = {
        {0, ""},
        {809, "This network does not let the tunnel through. Try another network."},
        {13805, "This network does not let the tunnel through. Try another network."},
        {13801, "Windows did not accept the tunnel server's proof of who it is."},
        {623, "Windows could not connect the tunnel (its error 623)."},
        {691, "Windows could not connect the tunnel (its error 691)."},
        {-1, "Windows could not connect the tunnel (its error -1)."},
    };
    for (const auto& c : cases) {
        dialAnswers(c.code);
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText()); }), c.sentence) << c.code;
    }
}

TEST_F(Ikev2TunnelTest, IsUpOnlyWhileRasdialListsTheEntry) {
    const struct {
        std::int32_t code;
        const char* output;
        bool up;
    } cases[] = {
        {0, "Connected to\r\nQuillmere\r\nCommand completed successfully.\r\n", true},
        {0, "No connections\r\nCommand completed successfully.\r\n", false},
        {1, "Quillmere", false},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        system.hidden = [&](const Command&) { return ProcessResult{c.code, c.output}; };
        EXPECT_EQ(tunnel.isUp(), c.up) << c.output;
        EXPECT_EQ(system.commands, std::vector<Command>{list()});
        system.commands.clear();
        tunnel.down();
        std::vector<Command> expected{list()};
        if (c.up) expected.push_back({program(L"rasdial.exe"), "Quillmere", "/disconnect"});
        EXPECT_EQ(system.commands, expected) << c.output;
    }
}

TEST_F(Ikev2TunnelTest, ForgetHangsUpAndRemovesTheEntryAndTheAuthorityItAdded) {
    system.hidden = [](const Command& argv) {
        return ProcessResult{argv.size() == 1 ? 0 : 1, "Quillmere"};
    };
    const Command hangUp{program(L"rasdial.exe"), "Quillmere", "/disconnect"};
    const Command removeEntry =
        powerShell("Remove-VpnConnection -Name 'Quillmere' -Force -ErrorAction SilentlyContinue");
    const struct {
        std::int32_t result;
        bool trustedAfter;
        const char* sentence;
        bool recordKept;
    } cases[] = {
        {0, false, "", false},
        {kPromptRefused, true,
         "Windows did not allow it. Removing the tunnel's authority needs an administrator of "
         "this computer.",
         true},
        {1, true, "Windows did not remove the tunnel's authority from this computer.", true},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        system.trusted = true;
        remember(system.authority.body);
        // What an earlier version, or another program, left in the clear names another one.
        test::writeFile(oldAuthorityFile(), "another authority");
        std::string script;
        system.elevated = [&](const Command& command) {
            script = elevatedScript(command);
            system.trusted = c.trustedAfter;
            return c.result;
        };
        EXPECT_EQ(refusal([&] { tunnel.forget(); }), c.sentence) << c.result;
        ASSERT_EQ(system.commands.size(), 4u);
        EXPECT_EQ((std::vector<Command>(system.commands.begin(), system.commands.begin() + 3)),
                  (std::vector<Command>{list(), hangUp, removeEntry}));
        // Exactly ours goes: its thumbprint, and only when the store's bytes are its bytes.
        EXPECT_TRUE(carries(script, system.authority.body)) << script;
        EXPECT_NE(script.find("Find('FindByThumbprint','FE5F8F2B2FE256AD5227B396F648297D1A2EB867'"),
                  std::string::npos);
        EXPECT_NE(script.find("-ceq $([Convert]::ToBase64String($b))){$s.Remove($f)}"),
                  std::string::npos);
        EXPECT_EQ(script.find(base64Encode("another authority")), std::string::npos);
        EXPECT_EQ(script.find(thumbprintOf("another authority")), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(oldAuthorityFile()));
        EXPECT_EQ(remembered(), c.recordKept ? system.authority.body : "") << c.result;
    }
    // An authority the user removed by hand, one never added, or a record naming an authority
    // that could vouch for other names (another program can seal one too): nothing to ask.
    for (const bool confined : {true, false}) {
        system.commands.clear();
        remember(system.authority.body);
        system.trusted = !confined;
        system.confinedCheck = [confined](std::string_view, std::string_view) {
            return confined;
        };
        tunnel.forget();
        EXPECT_EQ(system.commands, (std::vector<Command>{list(), hangUp, removeEntry}));
        EXPECT_EQ(remembered(), "");
    }
}

}  // namespace
}  // namespace qm

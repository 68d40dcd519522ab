// The real Linux seam: programs found only in the system folders, run without a shell or the
// caller's environment, and links asked of the kernel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tunnel/wg_quick_tunnel.h"
#include "tunnel/system_programs.h"

namespace qm {
namespace {

TEST(LinuxSystemPrograms, AreFoundOnlyInTheSystemFolders) {
    const auto shell = findProgram("sh");
    ASSERT_FALSE(shell.empty());
    EXPECT_TRUE(shell.is_absolute());
    // A name that is a path, or a program only PATH knows, is not found.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/tmp", 1);
    for (const char* name : {"/bin/sh", "../bin/sh", "", "no-such-program-here"}) {
        EXPECT_TRUE(findProgram(name).empty()) << name;
    }
    EXPECT_EQ(findProgram("sh"), shell);
    ::setenv("PATH", path.c_str(), 1);
}

TEST(LinuxSystemPrograms, RunWithoutAShellOrTheCallersEnvironment) {
    ::setenv("QM_SHOULD_NOT_PASS", "leak", 1);
    const auto shell = findProgram("sh").string();
    const ProcessResult run = runHidden(
        {shell, "-c", "echo out; echo err >&2; echo \"[$QM_SHOULD_NOT_PASS]\"; echo \"$1\"; exit 3",
         "sh", "a; rm -rf / $(x)"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "out\nerr\n[]\na; rm -rf / $(x)\n");
    ::unsetenv("QM_SHOULD_NOT_PASS");

    EXPECT_EQ(runHidden({}).exitCode, kNotStarted);
    EXPECT_EQ(runHidden({"/no/such/program"}).exitCode, kNotStarted);
    EXPECT_EQ(runHidden({"/no/such/program"}).output, "");
}

TEST(LinuxSystemPrograms, AnAdministratorRunsThemDirectly) {
    if (!isElevated()) GTEST_SKIP() << "needs root, as CI has";
    const auto shell = findProgram("sh");
    EXPECT_EQ(runElevated(shell, {"-c", "exit 7"}), 7);
    // The helper's way: the input on standard input, and a session without a terminal.
    const ProcessResult run = runAsAdministrator(
        shell, {"-c", "cat; read -r pid _ _ _ _ sid _ </proc/$$/stat; [ \"$pid\" = \"$sid\" ]"},
        "given\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "given\n");
}

TEST(LinuxSystemPrograms, RunWithInputAndALimitForTheWholeRun) {
    const auto shell = findProgram("sh").string();
    const ProcessResult echoed = runProgram({shell, "-c", "cat; echo; exit 4"}, {"on stdin", {}, false});
    EXPECT_EQ(echoed.exitCode, 4);
    EXPECT_EQ(echoed.output, "on stdin\n");
    EXPECT_EQ(runProgram({shell, "-c", "cat"}, {std::string(kMaxInput + 1, 'x'), {}, false}).exitCode,
              kNotStarted);

    // A child that keeps the output open past the limit, and one of its own: both end then.
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult stuck = runProgram({shell, "-c", "sleep 30 & echo waiting; wait"},
                                           {std::nullopt, std::chrono::seconds(1), true});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(stuck.exitCode, kStillActive);
    EXPECT_EQ(stuck.output, "waiting\n");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(LinuxSystemLinks, AreAskedOfTheKernel) {
    WgQuickSystem& system = linuxSystem();
    EXPECT_EQ(system.linkState("lo"), LinkState::Up);
    EXPECT_EQ(system.linkState("qm-absent0"), LinkState::Absent);
    EXPECT_EQ(system.linkState("a-name-far-too-long-for-a-link"), LinkState::Absent);
    EXPECT_EQ(system.linkState(""), LinkState::Absent);
}

TEST(LinuxPlatformTunnel, IsTheWireGuardTunnel) {
    Tunnel& tunnel = platformTunnel();
    EXPECT_EQ(&tunnel, &platformTunnel());
    EXPECT_TRUE(tunnel.usesWireGuard());
    // Off, the block is promised exactly when the pieces that make it are there.
    if (linuxSystem().linkState(kTunnelName) == LinkState::Absent) {
        EXPECT_EQ(tunnel.blocksOutside(),
                  !findProgram("nft").empty() && !linuxSystem().tunnelHelper().empty());
    }
}

}  // namespace
}  // namespace qm

// The real Linux seam: programs found only in the system folders, run without a shell or the
// caller's environment, and links asked of the kernel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tunnel/linux_tunnel.h"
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
}

TEST(LinuxSystemLinks, AreAskedOfTheKernel) {
    TunnelSystem& system = linuxSystem();
    EXPECT_EQ(system.linkState("lo"), LinkState::Up);
    EXPECT_EQ(system.linkState("qm-absent0"), LinkState::Absent);
    EXPECT_EQ(system.linkState("a-name-far-too-long-for-a-link"), LinkState::Absent);
    EXPECT_EQ(system.linkState(""), LinkState::Absent);
}

TEST(LinuxPlatformTunnel, IsTheWireGuardTunnel) {
    Tunnel& tunnel = platformTunnel();
    EXPECT_EQ(&tunnel, &platformTunnel());
    EXPECT_TRUE(tunnel.usesWireGuard());
    EXPECT_TRUE(tunnel.blocksOutside());
}

}  // namespace
}  // namespace qm

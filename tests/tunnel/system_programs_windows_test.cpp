#include "tunnel/system_programs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "state/utf8_path.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/vectors.h"

namespace qm {
namespace {

std::filesystem::path here() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

std::string echoProgram() { return utf8Text(here() / "echo_arguments.exe"); }

// The child's lines, each an argument in hexadecimal UTF-8, back as text.
std::vector<std::string> decodeLines(const std::string& output) {
    std::vector<std::string> arguments;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto bytes = test::fromHex(line);
        arguments.emplace_back(bytes.begin(), bytes.end());
    }
    return arguments;
}

const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "with space",
    "with\ttab",
    "",
    "say \"hi\"",
    "\"",
    "C:\\Users\\Ann Lee\\",
    "C:\\no\\spaces\\",
    "inner\\\\back\\slashes",
    "back\\\"quote",
    "\\\\\"",
    "tr\xc3\xa8s \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x91",
    "trailing space ",
};

TEST(RunHidden, CollectsBothStreamsAndTheExitCode) {
    const ProcessResult result = runHidden({echoProgram(), "--both-streams"});
    EXPECT_EQ(result.exitCode, 42);
    EXPECT_EQ(result.output, "out\nerr\n");
}

TEST(RunHidden, StartsNothingItCannot) {
    for (const auto& argv : {std::vector<std::string>{},
                             std::vector<std::string>{utf8Text(here() / "no such program.exe")}}) {
        const ProcessResult result = runHidden(argv);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.output, "");
    }
}

TEST(RunHidden, EveryArgumentArrivesExactlyAsItWas) {
    std::vector<std::string> argv{echoProgram()};
    argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    const ProcessResult result = runHidden(argv);
    EXPECT_EQ(result.exitCode, 0) << "3 means the C runtime and CommandLineToArgvW disagreed";
    EXPECT_EQ(decodeLines(result.output), kAwkwardArguments);
    // Each one alone too, so that no neighbour hides a fault.
    for (const auto& argument : kAwkwardArguments) {
        EXPECT_EQ(decodeLines(runHidden({echoProgram(), argument}).output),
                  std::vector<std::string>{argument});
    }
}

TEST(RunElevated, FromAnElevatedProcessRunsTheProgramWithoutAPrompt) {
    ASSERT_TRUE(isElevated()) << "Wine's processes run as an administrator";
    test::ScratchFolder scratch;
    const auto file = scratch / "arguments.txt";
    std::vector<std::string> args{"--to-file", utf8Text(file)};
    args.insert(args.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    EXPECT_EQ(runElevated(here() / "echo_arguments.exe", args), 7);
    EXPECT_EQ(decodeLines(test::readFile(file)), kAwkwardArguments);
    EXPECT_EQ(runElevated(here() / "no such program.exe", {}), -1);
}

TEST(RunElevated, ThroughThePromptTheArgumentsArriveAsWell) {
    test::ScratchFolder scratch;
    const auto file = scratch / "arguments.txt";
    std::vector<std::string> args{"--to-file", utf8Text(file)};
    args.insert(args.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    EXPECT_EQ(runThroughPrompt(here() / "echo_arguments.exe", args), 7);
    EXPECT_EQ(decodeLines(test::readFile(file)), kAwkwardArguments);
    EXPECT_EQ(runThroughPrompt(here() / "no such program.exe", {}), -1);
}

TEST(ServiceState, IsZeroForNoServiceAndTheStateOfOne) {
    EXPECT_EQ(serviceState(L"QuillmereNoSuchService"), 0u);

    const std::wstring name = L"QuillmereTestService" + std::to_wstring(GetCurrentProcessId());
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const std::wstring binary =
        L"\"" + (here() / "echo_arguments.exe").wstring() + L"\" --service " + name;
    SC_HANDLE service =
        CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(serviceState(name), static_cast<std::uint32_t>(SERVICE_STOPPED));

    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    std::uint32_t state = 0;
    for (int round = 0; round < 100 && state != SERVICE_RUNNING; ++round) {
        state = serviceState(name);
        if (state != SERVICE_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(state, static_cast<std::uint32_t>(SERVICE_RUNNING));

    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int round = 0; round < 100 && serviceState(name) != SERVICE_STOPPED; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    for (int round = 0; round < 100 && serviceState(name) != 0; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(serviceState(name), 0u);
}

TEST(WireGuardProgram, IsInTheShellsProgramFilesWhateverTheEnvironmentSays) {
    const auto expected = utf8Text(wireGuardProgram());
    EXPECT_TRUE(expected.ends_with("\\WireGuard\\wireguard.exe")) << expected;
    EXPECT_TRUE(std::filesystem::is_directory(wireGuardProgram().parent_path().parent_path()))
        << expected;
    const auto savedW6432 = test::environment("ProgramW6432");
    const auto savedFiles = test::environment("ProgramFiles");
    test::setEnvironment("ProgramW6432", "D:\\Planted");
    test::setEnvironment("ProgramFiles", "E:\\Planted");
    EXPECT_EQ(utf8Text(wireGuardProgram()), expected);
    test::setEnvironment("ProgramW6432", savedW6432);
    test::setEnvironment("ProgramFiles", savedFiles);
}

TEST(SystemProgram, IsInTheSystemFolder) {
    const auto rasdial = systemProgram(L"rasdial.exe");
    EXPECT_EQ(rasdial.filename(), "rasdial.exe");
    EXPECT_TRUE(std::filesystem::is_directory(rasdial.parent_path()));
    EXPECT_EQ(utf8Text(systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe")
                           .parent_path()
                           .parent_path()
                           .parent_path()),
              utf8Text(rasdial.parent_path()));
}

TEST(Utf8ToWide, ConvertsAndReplacesMalformedBytes) {
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(utf8ToWide("tr\xc3\xa8s \xf0\x9f\x94\x91"), L"tr\u00e8s \U0001F511");
    EXPECT_EQ(utf8ToWide("a\xff"
                         "b"),
              L"a\ufffdb");
}

}  // namespace
}  // namespace qm

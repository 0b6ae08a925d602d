// zelvaron-host --check: what it finds missing, what it prints, and that neither it nor
// --manifests touches the working directory.

#include "host/cli/installation_check.h"

#include <elf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/call_outcome.h"
#include "host/cli/elf_dependencies.h"
#include "tests/support/child_process.h"
#include "tests/support/held_port.h"

namespace zelvaron::host {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using zelvaron::testing::HeldPort;
using zelvaron::testing::RunResult;
using zelvaron::testing::runToEnd;

// The limit handed to each runToEnd call in these tests, so a host that hangs cannot block them
// for good.
constexpr auto kTimeout = 60s;
// The paths come from the build as macros. They are std::string objects so that texts such as
// "library   " + kFake can be joined directly.
const std::string kHost = ZELVARON_HOST_PATH;
const std::string kFake = ZELVARON_FAKE_PLUGIN_PATH;
const std::string kFakeWithoutContext = ZELVARON_FAKE_PLUGIN_WITHOUT_CONTEXT_PATH;
const std::string kNeedy = ZELVARON_NEEDY_FIXTURE_PATH;
const std::string kPlugin = ZELVARON_PLUGIN_PATH;

// A newline at the very end adds no empty last element, so back() on the result is the last line
// the host printed. An empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Keeps the order of the findings, which the ElementsAre matchers below rely on.
std::vector<std::string> problems(const std::vector<DependencyLine>& found)
{
    std::vector<std::string> texts;
    for (const DependencyLine& line: found)
    {
        if (line.problem)
            texts.push_back(line.text);
    }
    return texts;
}

// A file that cannot be opened reads as an empty vector, not as an error; callers have to check
// the size.
std::vector<char> readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Truncation matters because the same name is written again and again: without it a short case
// could keep the tail of a longer one. The stream is a temporary, so the file is flushed and
// closed before the function returns and a reader sees all of it.
void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(InstallationCheck, EachMissingLibraryAndSymbolVersionIsOneLine)
{
    // The fixture needs two libraries: one that is found but does not define the version asked
    // for, and one that is found nowhere. Each must give exactly one problem line.
    const std::vector<DependencyLine> found = checkDependencies(kNeedy);
    // In the order the library names them.
    EXPECT_THAT(problems(found),
        ElementsAre(AllOf(StartsWith("missing symbol version ZELVARON_CHECK_2 of "
                                     "libzelvaron_check_versions.so.1 ("),
                        HasSubstr("/old/libzelvaron_check_versions.so.1 lacks it)")),
            AllOf(StartsWith("missing library libzelvaron_check_nowhere.so.1: "),
                HasSubstr("cannot open shared object file"))));

    // Found through the RUNPATH, with the version it has not.
    std::vector<std::string> texts;
    // All lines this time, not only the problems: a library that is found but lacks a version has
    // both its "needs" line and its problem line.
    for (const DependencyLine& line: found)
        texts.push_back(line.text);
    EXPECT_THAT(texts,
        Contains(AllOf(StartsWith("needs     libzelvaron_check_versions.so.1 "),
            HasSubstr("/old/libzelvaron_check_versions.so.1 (ZELVARON_CHECK_2)"))));

    // The counterpart: a library whose needs are all met must give no problem lines at all.
    const std::vector<DependencyLine> fake = checkDependencies(kFake);
    EXPECT_THAT(problems(fake), IsEmpty());
    // Without this, a libc line left over from the first library could satisfy the expectation
    // below.
    texts.clear();
    for (const DependencyLine& line: fake)
        texts.push_back(line.text);
    EXPECT_THAT(texts, Contains(AllOf(StartsWith("needs     libc.so.6 "), HasSubstr("GLIBC_"))));
}

TEST(InstallationCheck, AnUnreadableOrDamagedFileIsAnErrorNamingIt)
{
    const std::vector<char> good = readBytes(kFake);
    // Stops the test when the file could not be read, and guarantees that the cuts and patches
    // below stay inside it: the furthest patch ends at byte 48 (0x28 + 8), and the header slice
    // takes 64 bytes.
    ASSERT_GT(good.size(), 4096u);
    // Overwrites bytes in a fresh copy, so the size stays that of the good file and the cases do
    // not affect each other. The patch must fit: at plus the number of bytes may not exceed the
    // file's size.
    const auto patched = [&good](std::size_t at, std::vector<char> bytes)
    {
        std::vector<char> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        return copy;
    };
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
    };
    // Each case breaks a different assumption of a reader: no bytes, no ELF magic, a whole 64-byte
    // ELF header with nothing behind it, a file that ends before what its header points to, an
    // offset of 0x7fffffff (the patched bytes are little-endian), and a class byte, index 4 of the
    // ELF identification, that announces 32-bit structures in a 64-bit file.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"the ELF header only", {good.begin(), good.begin() + 64}},
        {"cut in the middle", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
        // e_shoff, the section headers' offset, far beyond the end.
        {"section headers outside", patched(0x28, {'\xff', '\xff', '\xff', '\x7f', 0, 0, 0, 0})},
        {"32-bit", patched(4, {ELFCLASS32})},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        writeBytes("damaged.so", c.bytes);
        try
        {
            readElfDependencies("damaged.so");
            // Reached only if the call above did not throw. It records the failure without ending
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        }
        catch (const HostError& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("damaged.so"));
        }
    }
    // A file that does not exist must end in the same exception type as a damaged one.
    EXPECT_THROW(readElfDependencies("no-such.so"), HostError);

    // Whatever a damaged file says of its offsets and chains, reading it ends in an answer or
    // that error (the sanitizer builds see any read out of bounds).
    std::mt19937 random(8);
    // The distribution includes both ends, hence size() - 1; the size check above keeps that from
    // wrapping around. The generator's fixed seed makes a failing file reproducible with the same
    // standard library.
    std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
    for (int i = 0; i < 300; ++i)
    {
        // Every round starts from the good file again, so damage does not pile up until the header
        // is ruined and the deeper parsing is no longer reached. At most 16 bytes differ per
        // round, fewer when a position is drawn twice or the same value is written.
        std::vector<char> bytes = good;
        for (int j = 0; j < 16; ++j)
            bytes[position(random)] = static_cast<char>(random());
        writeBytes("mutated.so", bytes);
        // Returning normally and throwing HostError both pass. Any other exception leaves the loop
        // and fails the test.
        try
        {
            readElfDependencies("mutated.so");
        }
        catch (const HostError&)
        {}
    }
}

TEST(InstallationCheck, PortAvailabilityTellsAHeldPortFromAFreeOne)
{
    HeldPort held;
    EXPECT_EQ(tcpPortAvailability("127.0.0.1", held.port()).state, PortState::inUse);
    // The relay's service endpoint is on all interfaces: a loopback listener is in its way.
    EXPECT_EQ(tcpPortAvailability("0.0.0.0", held.port()).state, PortState::inUse);
    // Only the listener goes; the port number is still asked for below, to show that the same port
    // changes from in use to free.
    held.release();
    EXPECT_EQ(tcpPortAvailability("0.0.0.0", held.port()).state, PortState::free);
    // Text that is no numeric address is refused, not resolved as a name.
    EXPECT_EQ(tcpPortAvailability("no address", held.port()).state, PortState::unusable);
    // Above 65535 the port must be rejected, not cut to 16 bits: 70000 would then become 4464 and
    // a different port would be tried.
    EXPECT_EQ(tcpPortAvailability("127.0.0.1", 70000).state, PortState::unusable);

    // The service endpoint may be given an IPv6 address.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, so the kernel picks a free one at bind;
    // getsockname then writes the chosen port back into the same structure.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(address);
    // The order counts: each call needs the one before it to have succeeded, and the || chain
    // stops at the first failure. Without listen the socket would be bound but would not be a
    // listener like those the check is meant to meet.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        // Skipping ends the test here; the IPv4 expectations above have already been checked.
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The kernel reports the port in network byte order, while tcpPortAvailability takes a plain
    // number.
    const int port = ntohs(address.sin6_port);
    EXPECT_EQ(tcpPortAvailability("::1", port).state, PortState::inUse);
    ::close(fd);
    // No connection was ever accepted on this socket, so closing it gives the port back at once.
    EXPECT_EQ(tcpPortAvailability("::1", port).state, PortState::free);
}

TEST(InstallationCheck, TheServiceAddressIsResolvedAsTheRelayBindsIt)
{
    const struct
    {
        const char* setting;
        const char* bound;
    } cases[] = {
        {"*", "0.0.0.0"},
        {" ", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        // An interface stands for its IPv4 address: the relay binds names with IPv6 off.
        {"lo", "127.0.0.1"},
        // ZeroMQ resolves no host names for a bind, and an interface must exist.
        {"localhost", ""},
        {"no-such-interface", ""},
    };
    // The quotes in the message make the blank setting visible when that case fails.
    for (const auto& c: cases)
        EXPECT_EQ(serviceBindAddress(c.setting), c.bound) << '"' << c.setting << '"';
}

TEST(InstallationCheck, AGoodLibraryPassesAndTheCheckSaysWhatItIs)
{
    // Holding a port and letting it go yields a number that was free a moment ago, so the check
    // can be expected to report it free without a fixed port in the test.
    HeldPort probe;
    const std::string port = std::to_string(probe.port());
    probe.release();
    const RunResult run = runToEnd(
        kHost, {"--check", "--plugin", kFake, "--engine-setting", "ServicePort=" + port}, kTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> out = lines(run.out);
    EXPECT_THAT(out, Contains("library   " + kFake));
    EXPECT_THAT(out, Contains(StartsWith("needs     libc.so.6 ")));
    EXPECT_THAT(out,
        Contains("plug-in   Fake Plugin (zelvaron.fake) version 0.0.1 by Zelvaron"
                 " tests, SDK 4.1.0 fake"));
    // The given value replaces the default in this line, while the allowed range is still shown.
    // The fakeFlag line below is the other form: no override, so its default is printed.
    EXPECT_THAT(out,
        Contains("setting   ServicePort \"Service Port\" (SpinBox): " + port
            + " as given, 1024 to 65535"));
    EXPECT_THAT(out, Contains("setting   fakeFlag (CheckBox): default false"));
    EXPECT_THAT(
        out, Contains("port      " + port + " on all interfaces, for the analytics server: free"));
    // Only the beginning is compared: 688 lies below 1024, so what follows the colon depends on
    // the privileges of whoever runs the test and on what else uses the port.
    EXPECT_THAT(out,
        Contains(StartsWith(
            "port      688 on 127.0.0.1, for local tools (the cameras need no port): ")));
    EXPECT_EQ(out.back(), "result    passed");
    EXPECT_EQ(run.err, "");

    // An interface's name: the port is tried on the address the relay would bind.
    const RunResult named = runToEnd(kHost,
        {"--check", "--plugin", kFake, "--engine-setting", "ServicePort=" + port,
            "--engine-setting", "ServiceAddress=lo"},
        kTimeout);
    EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
    EXPECT_THAT(lines(named.out),
        Contains("port      " + port + " on lo (127.0.0.1), for the analytics server: free"));

    // The metrics endpoint's port, where one is asked for, and its absence where not.
    const RunResult metrics = runToEnd(kHost,
        {"--check", "--plugin", kFake, "--engine-setting", "ServicePort=" + port,
            "--engine-setting", "MetricsPort=" + port, "--engine-setting", "MetricsAddress=::1"},
        kTimeout);
    // The same number serves for both ports without a clash, because the check closes each trial
    // socket at once and the two addresses differ.
    EXPECT_EQ(metrics.exitCode, 0) << metrics.out << metrics.err;
    EXPECT_THAT(lines(metrics.out),
        Contains("port      " + port + " on ::1, for the metrics endpoint (GET /metrics): free"));
    const RunResult off = runToEnd(
        kHost, {"--check", "--plugin", kFake, "--engine-setting", "MetricsPort=0"}, kTimeout);
    // The exit code is left out here: no ServicePort is given, so the outcome also depends on
    // whether the default port is free on this machine.
    EXPECT_THAT(
        lines(off.out), Contains("port      metrics endpoint: not served (MetricsPort is 0)"));
}

TEST(InstallationCheck, TheKeyFileShowsItsPublicKeyNeverItsSecretAndAnOpenFileIsAProblem)
{
    const RunResult made = runToEnd(kHost, {"--curve-keygen", "server.key"}, kTimeout);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> printed = lines(made.out);
    // Has to stop the test on failure, since the next line takes the first element.
    ASSERT_EQ(printed.size(), 1U) << made.out;
    const std::string publicKey = printed[0];
    // A CURVE key has 32 bytes, and Z85 writes every 4 bytes as 5 characters: 32 / 4 * 5 = 40.
    EXPECT_EQ(publicKey.size(), 40U);
    // Compared for equality, so the mode must be exactly 0600: readable and writable by the owner,
    // with no bit for anyone else.
    EXPECT_EQ(std::filesystem::status("server.key").permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream file("server.key");
    const std::string content(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = content.find("secret-key = \"");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of the text searched for, from its first letter to the opening quote, so
    // the 40 characters taken are the key without its quotes.
    const std::string secret = content.substr(at + 14, 40);

    // Never over a file that is there: a key pair made by mistake must not replace the
    // server's key.
    const RunResult again = runToEnd(kHost, {"--curve-keygen", "server.key"}, kTimeout);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.err, HasSubstr("cannot create server.key: File exists"));

    const std::vector<std::string> check = {
        "--check", "--plugin", kFake, "--engine-setting", "CurveSecretKeyFile=server.key"};
    const RunResult fit = runToEnd(kHost, check, kTimeout);
    EXPECT_THAT(lines(fit.out),
        Contains(
            "security  server public key " + publicKey + " (the publishers' --curve-server-key)"));
    EXPECT_THAT(
        lines(fit.out), Contains("security  CURVE (libzmq supports it), key file server.key"));

    // Adding the group's read bit to 0600 gives 0640, the mode the problem line must name. The
    // file's content stays the same, so the permission alone makes the difference between the two
    // checks.
    std::filesystem::permissions(
        "server.key", std::filesystem::perms::group_read, std::filesystem::perm_options::add);
    const RunResult open = runToEnd(kHost, check, kTimeout);
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_THAT(lines(open.out),
        Contains(StartsWith("PROBLEM   security key file server.key: open to its group or "
                            "others (mode 0640)")));
    // Covers the run that made the key, the refused second one and both checks, on both output
    // streams, since an error message could give the key away as easily as a normal line.
    for (const RunResult* run: {&made, &again, &fit, &open})
    {
        EXPECT_EQ(run->out.find(secret), std::string::npos);
        EXPECT_EQ(run->err.find(secret), std::string::npos);
    }

    const RunResult none = runToEnd(kHost, {"--check", "--plugin", kFake}, kTimeout);
    EXPECT_THAT(lines(none.out),
        Contains("security  no CurveSecretKeyFile: publishers connect without keys, in the "
                 "clear (libzmq supports CURVE)"));
}

// The real plug-in's settings page has CurveSecretKeyFile: its line and the key file's problem
// say that a key was given for the path, without the key; a path is named in both.
TEST(InstallationCheck, ASecretKeyGivenAsTheKeyFileIsNeverPrinted)
{
    // A key pair as --curve-keygen writes it, pasted whole or the secret alone.
    const std::string secret = "D:)Q[IlAW!ahhC2ac:9*A}h:p?([4%wOTJ%JR%cs";
    // The pasted file holds line breaks and further "=" signs, so the host has to split the
    // argument at its first "=" and still print the setting as a single line.
    const std::string content = "# the server's CURVE key pair\npublic-key = "
                                "\"Yne@$w-vo<fVvi]a<NY6T1ed:M$fCG*[IaLV{hID\"\nsecret-key = \""
        + secret + "\"\n";

    struct Case
    {
        std::string setting;
        std::string shown;
    };
    // The first two settings are key text and must be replaced by the notice; the third is an
    // ordinary path to a file that does not exist and must be shown unchanged, so that hiding does
    // not swallow a mere typing error.
    const Case cases[] = {
        {secret,
            "<hidden: this looks like a CURVE key and names no file; give the path of the "
            "key file>"},
        {content,
            "<hidden: this looks like a CURVE key and names no file; give the path of the "
            "key file>"},
        {"missing.key", "missing.key"},
    };
    for (const Case& c: cases)
    {
        // The trace carries the shown text and not the setting, which keeps the key out of the
        // test's own trace; the first two cases therefore look alike in it.
        SCOPED_TRACE(c.shown);
        const RunResult run = runToEnd(kHost,
            {"--check", "--plugin", kPlugin, "--engine-setting", "CurveSecretKeyFile=" + c.setting},
            kTimeout);
        // None of the three settings names an existing file, so each run has to fail.
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        // Both matchers must hold for the same line. The middle, where the setting's title stands,
        // is left open.
        EXPECT_THAT(lines(run.out),
            Contains(AllOf(StartsWith("setting   CurveSecretKeyFile \""),
                ::testing::EndsWith(": " + c.shown + " as given"))))
            << run.out;
        EXPECT_THAT(lines(run.out),
            Contains(StartsWith(
                "PROBLEM   security key file " + c.shown + ": No such file or directory;")))
            << run.out;
    }
}

TEST(InstallationCheck, EveryProblemIsAPROBLEMLineAndTheExitIsOne)
{
    // Lives until the end of the test, so the port stays taken for every run below.
    HeldPort held;
    const std::string heldPort = std::to_string(held.port());
    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<std::string> problemsBeginning;
    };
    const std::vector<Case> cases = {
        {{"--plugin", kNeedy},
            {"PROBLEM   missing symbol version ZELVARON_CHECK_2 of libzelvaron_check_versions.so.1",
                "PROBLEM   missing library libzelvaron_check_nowhere.so.1: ",
                "PROBLEM   cannot load the plug-in library: "}},
        {{"--plugin", kFake, "--engine-setting", "ServicePort=" + heldPort},
            {"PROBLEM   port " + heldPort
                + " on all interfaces, for the analytics server: in use"}},
        {{"--plugin", kFake, "--engine-setting", "ServicePort=" + heldPort, "--engine-setting",
             "ServiceAddress= 127.0.0.1 "},
            {"PROBLEM   port " + heldPort + " on 127.0.0.1, for the analytics server: in use"}},
        {{"--plugin", kFake, "--engine-setting", "ServicePort=" + heldPort, "--engine-setting",
             "ServiceAddress=localhost"},
            {"PROBLEM   port " + heldPort
                + " on localhost, for the analytics server: the relay "
                  "cannot listen there (neither a numeric address nor an interface"}},
        {{"--plugin", kFake, "--engine-setting", "MetricsPort=" + heldPort},
            {"PROBLEM   port " + heldPort
                + " on 127.0.0.1, for the metrics endpoint (GET /metrics): in use"}},
        {{"--plugin", kFake, "--engine-setting", "MetricsPort=91x0"},
            {"PROBLEM   port MetricsPort \"91x0\" is not a port number (1 to 65535)"}},
        {{"--plugin", "no-such-library.so"}, {"PROBLEM   cannot read "}},
        {{"--plugin", kFakeWithoutContext}, {"PROBLEM   "}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> arguments = {"--check"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = runToEnd(kHost, arguments, kTimeout);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        std::vector<std::string> found;
        for (const std::string& line: lines(run.out))
        {
            // rfind with position 0 can match only at the start of the line, so a line that merely
            // contains the word does not count.
            if (line.rfind("PROBLEM", 0) == 0)
                found.push_back(line);
        }
        // Compares the exact number, so an unexpected extra problem fails too. It must be an
        // ASSERT because the loop below uses the same index for both vectors.
        ASSERT_EQ(found.size(), c.problemsBeginning.size()) << run.out;
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_THAT(found[i], StartsWith(c.problemsBeginning[i]));
        // The last line repeats the count: the library with unmet needs has three problem lines
        // and so must end with "result    3 problem(s)".
        EXPECT_THAT(
            lines(run.out).back(), "result    " + std::to_string(found.size()) + " problem(s)");
    }
}

TEST(InstallationCheck, CheckAndManifestsLoadTheLibraryAwayFromTheWorkingDirectory)
{
    // A server's live log where the operator happens to be: the plug-in would rotate it.
    std::ofstream("log_zelvaron_0.log") << "the server's live log\n";
    // Both modes run one after the other in the same directory, so anything the first leaves
    // behind would also show up in the second round.
    for (const std::vector<std::string>& arguments:
        {std::vector<std::string>{"--check", "--plugin", kFake},
            std::vector<std::string>{"--manifests", "--plugin", kFake}})
    {
        SCOPED_TRACE(arguments.front());
        const RunResult run = runToEnd(kHost, arguments, kTimeout);
        // Whether the ports are free does not matter here, so a check that found problems is
        // accepted as well; any other exit code means the host did not get through its work.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.err;
        // Shows that the plug-in really was loaded. Without it, a host that gave up early would
        // leave the directory untouched and pass.
        EXPECT_THAT(run.out, HasSubstr("zelvaron.fake"));
        // The fake plug-in writes its journal where it was loaded: not here.
        std::vector<std::string> names;
        for (const auto& entry: std::filesystem::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        // Exactly one entry may exist, so the test has to start in an empty directory: a
        // damaged.so or server.key from the tests above would fail it just as a stray log would.
        EXPECT_THAT(names, ElementsAre("log_zelvaron_0.log"));
        std::ifstream log("log_zelvaron_0.log");
        // The name alone is not enough: a plug-in that rotated the log or appended to it could
        // leave a file of the same name with other content.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "the server's live log\n");
    }
}

} // namespace
} // namespace zelvaron::host

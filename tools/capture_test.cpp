#include "tools/capture.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "tests/support/child_process.h"
#include "tests/support/held_port.h"
#include "tests/support/wait_until.h"
#include "tools/publisher.h"

using namespace zelvaron::tools;
using namespace std::chrono_literals;
using zelvaron::testing::waitUntil;

namespace {

/**
 * The capture's file: what was written so far, safe to look at while the capture writes, and a
 * gate that can hold the writing back after a number of lines, as a slow disk or a stalled
 * pipe does.
 */
class GatedFile: public std::streambuf
{
public:
    // openLines is how many lines pass before writing blocks; the default never holds anything
    // back.
    explicit GatedFile(std::size_t openLines = SIZE_MAX): m_openLines(openLines) {}

    // The limit changes under the lock so that a writer between testing it and falling asleep
    // cannot miss the wake-up.
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_openLines = SIZE_MAX;
        }
        m_changed.notify_all();
    }

    std::size_t lines() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // Returns a copy, since the writer may be growing the string on another thread.
    std::string text() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

protected:
    // The gate is tested once per call, before anything is appended, so a write that starts below
    // the limit goes through whole. With a limit of 1 the header passes while m_lines is 0; its
    // newline makes m_lines 1 and the next write blocks until open(). The wait releases the mutex,
    // so lines() and text() still answer meanwhile.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock,
            [this]
            {
                return m_lines < m_openLines;
            });
        m_text.append(s, static_cast<std::size_t>(n));
        m_lines += static_cast<std::size_t>(std::count(s, s + n, '\n'));
        return n;
    }

    // The buffer has no put area, so single characters arrive here. It must not hold the mutex
    // itself, because xsputn() takes it.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // This and the two fields below are guarded by m_mutex.
    std::size_t m_openLines;
    std::size_t m_lines = 0;
    std::string m_text;
};

/**
 * Where the relay stands: a publisher bound to a loopback port of its own, told (XPUB) when the
 * capture's subscriptions have arrived, so that nothing is sent before anyone listens.
 */
class StandInRelay
{
public:
    StandInRelay()
    {
        m_socket.set(zmq::sockopt::linger, 0);
        // Set before bind() so that it applies to the connection. A publisher silently drops
        // frames for a subscriber whose queue is full, and such a loss would look like one of the
        // capture's.
        m_socket.set(zmq::sockopt::sndhwm, 100'000);
        // The system picks a free port, and last_endpoint then gives the address with the real
        // number.
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
    }

    const std::string& endpoint() const { return m_endpoint; }

    /** Waits for this many subscriptions. */
    bool waitForSubscriptions(int count)
    {
        // Counted afresh in each call, while the messages are used up, so one call must ask for
        // the whole number.
        int seen = 0;
        return waitUntil(
            [&]
            {
                zmq::message_t message;
                // An XPUB socket receives a subscription as a message whose first byte is 1,
                // followed by the prefix; an unsubscription starts with 0 and is not counted.
                while (m_socket.recv(message, zmq::recv_flags::dontwait))
                    seen += message.size() >= 1 && *message.data<unsigned char>() == 1;
                return seen >= count;
            });
    }

    // The bytes are copied into the message, so a temporary string may be passed.
    void send(const std::string& frame)
    {
        m_socket.send(zmq::buffer(frame), zmq::send_flags::none);
    }

private:
    // Declared before the socket so that it is destroyed after it: closing a context waits until
    // its sockets are closed.
    zmq::context_t m_context{1};
    zmq::socket_t m_socket{m_context, zmq::socket_type::xpub};
    std::string m_endpoint;
};

/** A capture running on a thread of its own until stop(). */
class RunningCapture
{
public:
    // The thread starts in the body, when every member it uses exists, and takes its own copy of
    // the options. The file buffer is only borrowed and must outlive this object.
    RunningCapture(CaptureOptions options, std::streambuf& file): m_file(&file)
    {
        m_thread = std::thread(
            [this, options]
            {
                m_result = runCapture(options, m_file, m_stop);
            });
    }

    // A failed ASSERT leaves the test early; destroying a thread that is still joinable would then
    // end the whole test program.
    ~RunningCapture() { stop(); }

    // May be called again, as the destructor does. The result is read only after join(), when the
    // capture's thread can no longer be writing it.
    const CaptureResult& stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    std::ostream m_file;
    std::atomic<bool> m_stop{false};
    CaptureResult m_result;
    std::thread m_thread;
};

Recording readBack(const std::string& text)
{
    std::istringstream file(text);
    return readRecordingWithTimes(file);
}

CaptureOptions optionsFor(const StandInRelay& relay)
{
    CaptureOptions options;
    options.endpoint = relay.endpoint();
    return options;
}

TEST(Capture, EveryFrameComesBackByteForByteInOrderWithRisingTimes)
{
    StandInRelay relay;
    GatedFile file;
    RunningCapture capture(optionsFor(relay), file);
    ASSERT_TRUE(relay.waitForSubscriptions(1));

    // Covers line breaks inside and at the end, an empty frame, NUL bytes and text that is not
    // UTF-8. The binary frame gives its length because a plain literal would end at its first NUL;
    // 13 is its 12 bytes and the literal's own terminator.
    std::vector<std::string> frames = {
        R"({"src_uuid":"6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14","event":{"caption":"a"}})",
        "{\"src_uuid\":\"CAM\",\n\"two\":\"lines\"}\r\n",
        "",
        std::string("\0\xff\xfe binary \n", 13),
        "caf\xe9",
        // Past what ZeroMQ keeps inside a message; the larger ones are the format test's.
        std::string(std::size_t(256) << 10, 'x') + "\n" + std::string(1000, '\xc3'),
    };
    // Numbered frames make a swap or a gap visible; with the six above, 206 are sent.
    for (int i = 0; i < 200; ++i)
        frames.push_back("{\"src_uuid\":\"CAM\",\"n\":" + std::to_string(i) + "}");
    for (const std::string& frame: frames)
        relay.send(frame);

    // Megabytes of JSON and base64 take a sanitizer build a while.
    ASSERT_TRUE(waitUntil(
        [&]
        {
            // One line more than the frames, for the header: 207. Line breaks within a frame are
            // encoded and add none.
            return file.lines() == frames.size() + 1;
        },
        60s));
    const CaptureResult result = capture.stop();
    EXPECT_EQ(result.frames, frames.size());
    EXPECT_EQ(result.framesLost, 0u);
    EXPECT_TRUE(result.error.empty()) << result.error;

    const Recording recording = readBack(file.text());
    ASSERT_TRUE(recording.timed);
    ASSERT_EQ(recording.messages.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(recording.messages[i].text, frames[i]) << "frame " << i;
        if (i > 0)
        {
            // Equal times are allowed, as two frames can arrive within the same microsecond.
            EXPECT_GE(*recording.messages[i].offsetUs, *recording.messages[i - 1].offsetUs);
        }
    }
    ASSERT_TRUE(recording.captureEnd);
    EXPECT_EQ(recording.captureEnd->frames, frames.size());
    EXPECT_EQ(recording.captureEnd->framesLost, 0u);
}

TEST(Capture, AWriterThatStallsLosesFramesAndCountsThem)
{
    StandInRelay relay;
    // The header goes through, then the writing stops until the gate opens.
    GatedFile file(1);
    CaptureOptions options = optionsFor(relay);
    options.queueFrames = 5;
    RunningCapture capture(options, file);
    ASSERT_TRUE(relay.waitForSubscriptions(1));

    constexpr int kSent = 50;
    const auto frame = [](int i)
    {
        return "{\"src_uuid\":\"CAM\",\"n\":" + std::to_string(i) + "}";
    };
    for (int i = 0; i < kSent; ++i)
        relay.send(frame(i));
    // The reader takes every frame off its socket meanwhile, however long the writer stalls:
    // five wait in the queue, one more at most is in the writer's hands, the rest are lost.
    std::this_thread::sleep_for(1s);
    // Opened only after the pause: earlier, the emptying queue would take in later frames and more
    // than six could be kept.
    file.open();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            return file.lines() >= 1 + 5;
        }));
    std::this_thread::sleep_for(200ms);
    const CaptureResult result = capture.stop();
    // Six are kept if the writer had taken a frame out of the queue before it blocked, which freed
    // a place; otherwise five.
    EXPECT_GE(result.frames, 5u);
    EXPECT_LE(result.frames, 6u);
    EXPECT_EQ(result.frames + result.framesLost, static_cast<std::uint64_t>(kSent));

    const Recording recording = readBack(file.text());
    ASSERT_EQ(recording.messages.size(), result.frames);
    std::uint64_t bytesKept = 0;
    for (std::size_t i = 0; i < recording.messages.size(); ++i)
    {
        bytesKept += recording.messages[i].text.size();
        // Only the first five are certain to be frames 0 to 4. The sixth is whichever frame
        // arrived once a place was free.
        if (i < 5)
        {
            EXPECT_EQ(recording.messages[i].text, frame(static_cast<int>(i)));
        }
    }
    // Lost bytes count the frames themselves, not their lines in the file. Ten frames of 24 bytes
    // and forty of 25 make 1240; if only 0 to 4 were kept, 1120 are lost.
    std::uint64_t bytesSent = 0;
    for (int i = 0; i < kSent; ++i)
        bytesSent += frame(i).size();
    EXPECT_EQ(result.bytesLost, bytesSent - bytesKept);
    ASSERT_TRUE(recording.captureEnd);
    EXPECT_EQ(recording.captureEnd->framesLost, result.framesLost);
    EXPECT_EQ(recording.captureEnd->bytesLost, result.bytesLost);
}

TEST(Capture, CamerasTakeOnlyTheirOwnFrames)
{
    StandInRelay relay;
    GatedFile file;
    CaptureOptions options = optionsFor(relay);
    // One id with braces and one without: both must match frames that carry the bare id, and the
    // header lists both with braces.
    options.cameras = {"{ABC}", "DEF"};
    RunningCapture capture(options, file);
    ASSERT_TRUE(relay.waitForSubscriptions(2));

    // Frames 1, 4 and 6 are wanted. Matching compares leading bytes, so the fifth is passed over
    // for the space after its opening brace, although its id is ABC.
    const std::vector<std::string> sent = {
        R"({"src_uuid":"ABC","n":1})",
        R"({"src_uuid":"ABCD","n":2})", // another camera whose id begins the same
        R"({"src_uuid":"abc","n":3})", // ids are matched in their letter case
        R"({"src_uuid":"DEF","n":4})",
        R"({ "src_uuid":"ABC","n":5})",
        R"({"src_uuid":"ABC","n":6})",
    };
    for (const std::string& frame: sent)
        relay.send(frame);
    ASSERT_TRUE(waitUntil(
        [&]
        {
            // The last frame sent is a wanted one, so once its line is there the unwanted ones
            // before it have already been passed over.
            return file.lines() == 1 + 3;
        }));
    capture.stop();
    const Recording recording = readBack(file.text());
    ASSERT_EQ(recording.messages.size(), 3u);
    EXPECT_EQ(recording.messages[0].text, sent[0]);
    EXPECT_EQ(recording.messages[1].text, sent[3]);
    EXPECT_EQ(recording.messages[2].text, sent[5]);
    EXPECT_NE(file.text().find("\"cameras\":[\"{ABC}\",\"{DEF}\"]"), std::string::npos);
}

TEST(Capture, TheDurationEndsIt)
{
    StandInRelay relay;
    GatedFile file;
    CaptureOptions options = optionsFor(relay);
    options.duration = 300ms;
    // Stays false, so that only the duration can end this capture, which runs on the test's own
    // thread.
    std::atomic<bool> never{false};
    std::ostream out(&file);
    const CaptureResult result = runCapture(options, out, never);
    EXPECT_TRUE(result.connectError.empty()) << result.connectError;
    EXPECT_GE(result.durationUs, 300'000);
    ASSERT_TRUE(readBack(file.text()).captureEnd);
}

TEST(Capture, ASignalFinishesTheFileAndExitsZero)
{
    StandInRelay relay;
    // The process id keeps test programs running at the same time from sharing a file.
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("capture_test_" + std::to_string(::getpid()));
    zelvaron::testing::ChildProcess child(
        ZELVARON_CAPTURE_EXECUTABLE, {"--endpoint", relay.endpoint(), "--output", output.string()});
    ASSERT_TRUE(relay.waitForSubscriptions(1));
    relay.send("{\"src_uuid\":\"CAM\"}\n");
    relay.send(std::string("\xff\0", 2));
    ASSERT_TRUE(waitUntil(
        [&]
        {
            // Reopened at each poll to count from the start: the header and two frames make three
            // lines. They must reach the disk while the child still runs, as the signal is sent
            // only afterwards.
            std::ifstream file(output);
            const std::string text{std::istreambuf_iterator<char>(file), {}};
            return std::count(text.begin(), text.end(), '\n') == 3;
        }));
    // Without a handler SIGTERM would kill the child; exit code 0 shows that it ended by itself.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(20s), 0) << child.err();
    EXPECT_NE(child.err().find("2 frames in "), std::string::npos) << child.err();
    EXPECT_NE(child.err().find("none lost"), std::string::npos) << child.err();

    const Recording recording = readRecordingFileWithTimes(output.string());
    std::filesystem::remove(output);
    ASSERT_EQ(recording.messages.size(), 2u);
    EXPECT_EQ(recording.messages[0].text, "{\"src_uuid\":\"CAM\"}\n");
    EXPECT_EQ(recording.messages[1].text, std::string("\xff\0", 2));
    ASSERT_TRUE(recording.captureEnd);
    EXPECT_EQ(recording.captureEnd->frames, 2u);
}

TEST(Capture, NothingListeningIsSaidInOneLine)
{
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(zelvaron::testing::freePort());
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("capture_test_" + std::to_string(::getpid()));
    // The short --wait replaces the default of ten seconds, well within the 20 s allowed to the
    // child.
    const auto run = zelvaron::testing::runToEnd(ZELVARON_CAPTURE_EXECUTABLE,
        {"--endpoint", endpoint, "--wait", "0.3", "--output", output.string()}, 20s);
    // The program creates its output before it tries the endpoint, so there is a file to remove
    // even here.
    std::filesystem::remove(output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("nothing listens at " + endpoint), std::string::npos) << run.err;
    // The message must name the Linux capability that binding a port below 1024 needs, as the
    // default port 688 does.
    EXPECT_NE(run.err.find("CAP_NET_BIND_SERVICE"), std::string::npos) << run.err;
}

TEST(Capture, TheCommandLineIsChecked)
{
    // Each case gives the arguments, the exit code and a piece of the expected message. The last
    // one passes the parser and fails on opening the file, hence 1 instead of 2.
    const struct
    {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "--output FILE is needed"},
        {{"--output"}, 2, "--output needs a value"},
        {{"--output", "x", "--duration", "-1"}, 2, "--duration needs seconds"},
        {{"--output", "x", "--camera", "{ABC"}, 2, "brace on one side"},
        {{"--output", "x", "--frobnicate"}, 2, "unknown argument"},
        {{"--output", "/nonexistent-folder/x"}, 1, "cannot open /nonexistent-folder/x"},
    };
    for (const auto& c: cases)
    {
        const auto run = zelvaron::testing::runToEnd(ZELVARON_CAPTURE_EXECUTABLE, c.arguments, 20s);
        EXPECT_EQ(run.exitCode, c.status) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    const auto help = zelvaron::testing::runToEnd(ZELVARON_CAPTURE_EXECUTABLE, {"--help"}, 20s);
    EXPECT_EQ(help.exitCode, 0);
    // rfind() from position 0 finds the text only at the very start. Help and version belong on
    // standard output, errors on standard error.
    EXPECT_EQ(help.out.rfind("Usage: zelvaron-capture ", 0), 0u);
    const auto version =
        zelvaron::testing::runToEnd(ZELVARON_CAPTURE_EXECUTABLE, {"--version"}, 20s);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("zelvaron-capture (Zelvaron Analytics Plugin) ", 0), 0u);
}

} // namespace

#include "host/line_sink.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zelvaron::host {

namespace {

ObservedPacket packetWithLine(std::string line)
{
    ObservedPacket packet;
    packet.jsonLine = std::move(line);
    return packet;
}

TEST(JsonLineWriter, LinesOfEverySizeComeOutWholeAndInOrderByTheEndOfTheBatch)
{
    constexpr std::size_t kBound = JsonLineWriter::kWriteBytes;
    // Short lines gathered, lines that just fit or just do not, and lines longer than a write.
    const std::vector<std::size_t> lengths = {
        10, kBound - 1, 20, kBound, 30, kBound + 7, 3 * kBound, 40, kBound / 2, kBound / 2, 1};

    std::ostringstream stream;
    JsonLineWriter writer(stream);
    std::string expected;
    for (std::size_t i = 0; i < lengths.size(); ++i)
    {
        const std::string line(lengths[i], static_cast<char>('a' + i));
        writer.onPacket(packetWithLine(line));
        expected += line + '\n';
    }
    writer.onBatchEnd();

    EXPECT_EQ(stream.str().size(), expected.size());
    EXPECT_TRUE(stream.str() == expected);
    EXPECT_FALSE(writer.failed());
}

TEST(JsonLineWriter, AFailedStreamStopsTheWriterWithoutThrowing)
{
    std::ostringstream stream;
    JsonLineWriter writer(stream);
    writer.onPacket(packetWithLine("first"));
    writer.onBatchEnd();
    stream.setstate(std::ios::badbit);

    writer.onPacket(packetWithLine("second"));
    writer.onBatchEnd();
    writer.onPacket(packetWithLine(std::string(JsonLineWriter::kWriteBytes * 2, 'x')));

    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(stream.str(), "first\n");
}

/** Takes the first `room` bytes, then nothing. */
class OutputWithRoom: public IByteOutput
{
public:
    explicit OutputWithRoom(std::size_t room): m_room(room) {}

    std::size_t write(std::string_view data, std::string_view more) override
    {
        std::size_t written = 0;
        for (const std::string_view piece: {data, more})
        {
            const std::size_t taken = std::min(piece.size(), m_room);
            text.append(piece.substr(0, taken));
            m_room -= taken;
            written += taken;
        }
        return written;
    }

    std::string text;

private:
    std::size_t m_room;
};

TEST(JsonLineWriter, EveryPacketWhoseLineDidNotGoOutWholeIsCounted)
{
    constexpr std::size_t kBound = JsonLineWriter::kWriteBytes;
    // Three gathered lines of 10 bytes with their newlines, one longer than a write, one more
    // gathered, and, after the batch, one last.
    const std::vector<std::size_t> lengths = {9, 9, 9, kBound * 2, 9};
    struct Case
    {
        std::size_t room;
        std::uint64_t notWritten; //< Of all six.
    };
    const std::vector<Case> cases = {
        {0, 6},
        {9, 6}, //< The first line without its newline is not whole.
        {10, 5},
        {25, 4},
        {30, 3}, //< The long line is cut.
        {30 + kBound * 2, 3}, //< Its newline is missing.
        {31 + kBound * 2, 2}, //< The gathered one fails at the batch's end.
        {41 + kBound * 2, 1},
        {47 + kBound * 2, 0},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.room);
        OutputWithRoom output(c.room);
        JsonLineWriter writer(output);
        for (std::size_t i = 0; i < lengths.size(); ++i)
            writer.onPacket(packetWithLine(std::string(lengths[i], static_cast<char>('a' + i))));
        writer.onBatchEnd();
        // Once the output has failed, it is given nothing more: what comes later counts too.
        writer.onPacket(packetWithLine("after"));
        writer.onBatchEnd();
        EXPECT_EQ(writer.packetsNotWritten(), c.notWritten);
        EXPECT_EQ(writer.failed(), c.notWritten > 0);
        EXPECT_LE(output.text.size(), c.room);
    }
}

} // namespace

} // namespace zelvaron::host

#include "host/line_sink.h"

#include <sstream>
#include <string>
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

} // namespace

} // namespace zelvaron::host

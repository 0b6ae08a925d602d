#include "translation/depth_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/** Where the bytes that matter to the depth are in 64 bytes of text, one bit per byte. */
struct ChunkMasks
{
    std::uint64_t quotes = 0;
    std::uint64_t opening = 0; //< '[' and '{'
    std::uint64_t closing = 0; //< ']' and '}'
    bool hasBackslash = false;
};

ChunkMasks masksOf(const char* chunk)
{
    ChunkMasks masks;
#if defined(__SSE2__)
    // With 0x20 set, '[' and '{' are both 0x7B, ']' and '}' both 0x7D, and no other byte is.
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i opening = _mm_set1_epi8(0x7B);
    const __m128i closing = _mm_set1_epi8(0x7D);
    const __m128i backslash = _mm_set1_epi8('\\');
    const auto block = [chunk](int i)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * i));
    };
    const __m128i b0 = block(0), b1 = block(1), b2 = block(2), b3 = block(3);
    const __m128i f0 = _mm_or_si128(b0, caseBit), f1 = _mm_or_si128(b1, caseBit),
                  f2 = _mm_or_si128(b2, caseBit), f3 = _mm_or_si128(b3, caseBit);
    // The four blocks' 16 bits each, in the order of the bytes.
    const auto bits = [](__m128i e0, __m128i e1, __m128i e2, __m128i e3)
    {
        const auto mask = [](__m128i equal)
        {
            return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(equal))};
        };
        return mask(e0) | mask(e1) << 16 | mask(e2) << 32 | mask(e3) << 48;
    };
    masks.quotes = bits(_mm_cmpeq_epi8(b0, quote), _mm_cmpeq_epi8(b1, quote),
        _mm_cmpeq_epi8(b2, quote), _mm_cmpeq_epi8(b3, quote));
    masks.opening = bits(_mm_cmpeq_epi8(f0, opening), _mm_cmpeq_epi8(f1, opening),
        _mm_cmpeq_epi8(f2, opening), _mm_cmpeq_epi8(f3, opening));
    masks.closing = bits(_mm_cmpeq_epi8(f0, closing), _mm_cmpeq_epi8(f1, closing),
        _mm_cmpeq_epi8(f2, closing), _mm_cmpeq_epi8(f3, closing));
    const __m128i backslashes =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, backslash), _mm_cmpeq_epi8(b1, backslash)),
            _mm_or_si128(_mm_cmpeq_epi8(b2, backslash), _mm_cmpeq_epi8(b3, backslash)));
    masks.hasBackslash = _mm_movemask_epi8(backslashes) != 0;
#else
    for (int i = 0; i < 64; ++i)
    {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = chunk[i];
        masks.quotes |= c == '"' ? bit : 0;
        masks.opening |= c == '[' || c == '{' ? bit : 0;
        masks.closing |= c == ']' || c == '}' ? bit : 0;
        masks.hasBackslash = masks.hasBackslash || c == '\\';
    }
#endif
    return masks;
}

/** Each bit the parity of the bits up to it: the bytes from an opening quote to its closing. */
std::uint64_t prefixParity(std::uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

std::size_t bitCount(std::uint64_t bits)
{
#if defined(__POPCNT__)
    return static_cast<std::size_t>(__builtin_popcountll(bits));
#else
    // Without the instruction the builtin is a call, which costs more than these steps.
    bits -= (bits >> 1) & 0x5555555555555555U;
    bits = (bits & 0x3333333333333333U) + ((bits >> 2) & 0x3333333333333333U);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<std::size_t>((bits * 0x0101010101010101U) >> 56);
#endif
}

/** The rule of nestsDeeperThan(), taken over the text 64 bytes at a time. */
class DepthScan
{
public:
    explicit DepthScan(std::size_t levels): m_levels(levels) {}

    /** Takes the next 64 bytes, which begin at `position` of the text; whether too deep. */
    bool tooDeepIn(const char* chunk, std::size_t position)
    {
        const ChunkMasks masks = masksOf(chunk);
        // Without a backslash in it or reaching into it, a chunk's strings are where its
        // quotes say; its brackets outside them then give its depth at once, unless the
        // depth could pass the bound or would fall below zero within it.
        if (!masks.hasBackslash && m_escapedUpTo <= position)
        {
            const std::uint64_t inString =
                prefixParity(masks.quotes) ^ (m_inString ? ~std::uint64_t{0} : 0);
            const std::uint64_t opening = masks.opening & ~inString;
            const std::uint64_t closing = masks.closing & ~inString;
            const std::size_t opened = opening != 0 ? bitCount(opening) : 0;
            const std::size_t closed = closing != 0 ? bitCount(closing) : 0;
            if (m_depth + opened <= m_levels && closed <= m_depth)
            {
                m_depth = m_depth + opened - closed;
                m_inString = (inString >> 63) != 0;
                return false;
            }
        }
        // Byte by byte, but only where a quote, a backslash or a bracket may be.
        std::uint64_t found = masks.quotes | masks.opening | masks.closing;
        if (masks.hasBackslash)
            found = ~std::uint64_t{0};
        for (; found != 0; found &= found - 1)
        {
            const auto at = static_cast<std::size_t>(__builtin_ctzll(found));
            if (tooDeepAt(chunk[at], position + at))
                return true;
        }
        return false;
    }

private:
    bool tooDeepAt(char c, std::size_t position)
    {
        if (position < m_escapedUpTo)
            return false;
        if (m_inString)
        {
            // The byte after a backslash in a string is taken with it, whatever it is.
            if (c == '\\')
                m_escapedUpTo = position + 2;
            else if (c == '"')
                m_inString = false;
            return false;
        }
        switch (c)
        {
            case '"': m_inString = true; return false;
            case '[':
            case '{': return ++m_depth > m_levels;
            case ']':
            case '}':
                if (m_depth > 0)
                    --m_depth;
                return false;
            default: return false;
        }
    }

    const std::size_t m_levels;
    std::size_t m_depth = 0;
    bool m_inString = false;
    std::size_t m_escapedUpTo = 0;
};

/**
 * How many bytes of the text are '[' or '{', counted until there are more than `atMost`:
 * each level of nesting needs one of them, so a text with no more than `levels` of them nests
 * no deeper, wherever its strings are.
 */
std::size_t openingBracketCount(std::string_view text, std::size_t atMost)
{
    const char* bytes = text.data();
    const char* const end = bytes + text.size();
    std::size_t count = 0;
#if defined(__SSE2__)
    // A few steps per sixteen bytes: each byte lane counts in a vector, and the lanes are
    // summed before any of them could pass 255; a large text in steps of 1 KB, so that the
    // count stops soon after it passes `atMost`.
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i opening = _mm_set1_epi8(0x7B);
    for (std::size_t blocks = text.size() / 16; blocks > 0 && count <= atMost;)
    {
        const std::size_t now = std::min<std::size_t>(blocks, 64);
        blocks -= now;
        __m128i lanes = _mm_setzero_si128();
        for (const char* const stop = bytes + 16 * now; bytes != stop; bytes += 16)
        {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_or_si128(block, caseBit), opening));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums))
            + static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    if (count > atMost)
        return count;
    // The last few bytes as the end of the text's last sixteen, those counted already left out.
    if (const auto rest = static_cast<int>(end - bytes); rest > 0 && text.size() >= 16)
    {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, caseBit), opening)));
        count += bitCount(found >> (16 - rest));
        bytes = end;
    }
#endif
    for (; bytes != end; ++bytes)
        count += *bytes == '[' || *bytes == '{' ? 1 : 0;
    return count;
}

} // namespace

bool nestsDeeperThan(std::string_view text, std::size_t levels)
{
    // Most messages have fewer brackets than the bound allows levels, and counting them is
    // cheap; the others are read for their depth.
    if (openingBracketCount(text, levels) <= levels)
        return false;
    // A message is mostly texts and numbers, and taking it byte by byte cost a fifth of all an
    // agent does with a message; in chunks of 64 bytes most chunks cost a few dozen steps.
    constexpr std::size_t kChunk = 64;
    DepthScan scan(levels);
    std::size_t position = 0;
    for (; position + kChunk <= text.size(); position += kChunk)
    {
        if (scan.tooDeepIn(text.data() + position, position))
            return true;
    }
    if (position == text.size())
        return false;
    // The rest, with blanks after it, which change nothing.
    char last[kChunk];
    std::memset(last, ' ', kChunk);
    std::memcpy(last, text.data() + position, text.size() - position);
    return scan.tooDeepIn(last, position);
}

} // namespace nx::vms_server_plugins::analytics::sample

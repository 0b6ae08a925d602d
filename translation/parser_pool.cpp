#include "translation/parser_pool.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string_view>
#include <thread>

#include "translation/fast_reading.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

/**
 * Each slot holds a parser or nothing, and taking one is an exchange, so that no thread ever
 * waits for another. A slot and its parser are on cache lines of their own.
 */
class Pool
{
public:
    static Pool& instance()
    {
        static Pool pool;
        return pool;
    }

    ~Pool()
    {
        // Only at unload, when no agent is left to hold one.
        for (Slot& slot: m_slots)
            delete slot.parser.exchange(nullptr);
    }

    /**
     * A parser, made on first need; nullptr when as many as the bound are lent out (or no
     * memory is left for a new one). `slot` is where to look first, and where it was found.
     */
    FastParser* borrow(std::size_t& slot)
    {
        for (std::size_t i = 0; i < m_limit; ++i)
        {
            const std::size_t at = (slot + i) % m_limit;
            std::atomic<FastParser*>& parser = m_slots[at].parser;
            if (parser.load(std::memory_order_relaxed) == nullptr)
                continue;
            if (FastParser* const found = parser.exchange(nullptr, std::memory_order_acquire))
            {
                slot = at;
                return found;
            }
        }
        if (m_made.fetch_add(1, std::memory_order_relaxed) >= m_limit)
        {
            m_made.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        FastParser* const made = new (std::nothrow) FastParser(ParserPool::kMaxParserBytes);
        if (!made)
            m_made.fetch_sub(1, std::memory_order_relaxed);
        return made;
    }

    /**
     * Puts a borrowed parser back, in the first empty slot from `slot` on. There always is
     * one: no more parsers are made than there are slots, and this one is in none.
     */
    void giveBack(FastParser* lent, std::size_t slot)
    {
        for (std::size_t i = 0;; ++i)
        {
            FastParser* empty = nullptr;
            if (m_slots[(slot + i) % m_limit].parser.compare_exchange_strong(
                    empty, lent, std::memory_order_release, std::memory_order_relaxed))
            {
                return;
            }
        }
    }

    std::size_t made() const { return m_made.load(std::memory_order_relaxed); }

private:
    Pool():
        m_limit(std::clamp<std::size_t>(
            2 * std::thread::hardware_concurrency(), 4, ParserPool::kMaxParsers))
    {}

    struct alignas(64) Slot
    {
        std::atomic<FastParser*> parser{nullptr};
    };

    const std::size_t m_limit;
    Slot m_slots[ParserPool::kMaxParsers];
    std::atomic<std::size_t> m_made{0};
};

/** A borrowed parser, given back however the reading ends. */
class ParserLoan
{
public:
    /** `slot`: where to look first; it becomes the slot the reader goes back to. */
    explicit ParserLoan(std::size_t& slot): m_slot(slot), m_parser(Pool::instance().borrow(slot)) {}

    ~ParserLoan()
    {
        if (m_parser)
            Pool::instance().giveBack(m_parser, m_slot);
    }

    ParserLoan(const ParserLoan&) = delete;
    ParserLoan& operator=(const ParserLoan&) = delete;

    FastParser* parser() const { return m_parser; }

private:
    std::size_t& m_slot;
    FastParser* const m_parser;
};

} // namespace

bool ParserPool::readFast(std::string_view text, MessageReading& reading, std::size_t& slot)
{
    if (text.size() > kMaxParserBytes)
    {
        // A parser of its own, given back whole once read: what the pool keeps stays small.
        FastParser own(text.size());
        return own.read(text, reading);
    }
    const ParserLoan loan(slot);
    return loan.parser() && loan.parser()->read(text, reading);
}

std::size_t ParserPool::made()
{
    return Pool::instance().made();
}

} // namespace nx::vms_server_plugins::analytics::sample

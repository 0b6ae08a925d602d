#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "diagnostics/log.h"

namespace zelvaron::testing {

using diagnostics::exchangeLogStream;

/**
 * For tests: sends the process log to memory for the capture's lifetime and restores the
 * previous stream afterwards. Its texts may be read while other threads are logging. The
 * first use's file rotation still happens in the working directory.
 */
class LogCapture
{
public:
    LogCapture() { m_previous = exchangeLogStream(&m_stream); }
    ~LogCapture() { exchangeLogStream(m_previous); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return m_buffer.text(); }

    /** The finished lines, without their newlines. */
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream input(text());
        for (std::string line; std::getline(input, line);)
            result.push_back(line);
        return result;
    }

    /** The finished lines that contain the text. */
    std::vector<std::string> linesContaining(std::string_view part) const
    {
        std::vector<std::string> result;
        for (std::string& line: lines())
        {
            if (line.find(part) != std::string::npos)
                result.push_back(std::move(line));
        }
        return result;
    }

    void clear() { m_buffer.clear(); }

    /** Polls until the predicate holds for the lines or the timeout passes; whether it held. */
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (predicate(lines()))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool waitForLineContaining(
        std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return waitFor(
            [part](const std::vector<std::string>& all)
            {
                for (const std::string& line: all)
                {
                    if (line.find(part) != std::string::npos)
                        return true;
                }
                return false;
            },
            timeout);
    }

private:
    /** The log writes under its own lock, but the test reads on its own thread. */
    class Buffer: public std::streambuf
    {
    public:
        std::string text() const
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            return m_text;
        }

        void clear()
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text.clear();
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (traits_type::eq_int_type(c, traits_type::eof()))
                return traits_type::not_eof(c);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text += traits_type::to_char_type(c);
            return c;
        }

        std::streamsize xsputn(const char* s, std::streamsize count) override
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(s, (size_t) count);
            return count;
        }

    private:
        mutable std::mutex m_mutex;
        std::string m_text;
    };

    Buffer m_buffer;
    std::ostream m_stream{&m_buffer};
    std::ostream* m_previous = nullptr;
};

} // namespace zelvaron::testing

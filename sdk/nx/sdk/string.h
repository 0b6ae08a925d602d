/*
 * Holds a text behind the ref-countable string interface; the pointer from str() belongs to the
 * object and ends with it or with setString().
 */
#pragma once

#include <string>

#include <nx/sdk/i_string.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

class String: public RefCountable<IString>
{
public:
    String() = default;
    explicit String(std::string text): m_text(std::move(text)) {}

    const char* str() const override { return m_text.c_str(); }

    void setString(std::string text) { m_text = std::move(text); }

private:
    std::string m_text;
};

} // namespace nx::sdk

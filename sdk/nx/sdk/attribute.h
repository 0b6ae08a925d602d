#pragma once

#include <string>

#include <nx/sdk/constant_text.h>
#include <nx/sdk/i_attribute.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

class Attribute: public RefCountable<IAttribute>
{
public:
    Attribute(Type type, std::string name, std::string value, float confidence = 1.0F):
        m_type(type),
        m_ownName(std::move(name)),
        m_name(m_ownName.c_str()),
        m_value(std::move(value)),
        m_confidence(confidence)
    {}

    /** The same attribute with a constant name, which is referred to instead of copied. */
    Attribute(Type type, ConstantText name, std::string value, float confidence = 1.0F):
        m_type(type),
        m_name(name.text),
        m_value(std::move(value)),
        m_confidence(confidence)
    {}

    Type type() const override { return m_type; }
    const char* name() const override { return m_name; }
    const char* value() const override { return m_value.c_str(); }
    float confidence() const override { return m_confidence; }

private:
    const Type m_type;
    const std::string m_ownName; //< Empty when the name is a constant.
    const char* const m_name;
    const std::string m_value;
    const float m_confidence;
};

} // namespace nx::sdk

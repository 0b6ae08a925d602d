/*
 * Collects what a plug-in answers to a settings delivery: values and errors by key, and one model
 * text. The setters create their holder on first use, so a getter returns null until something was
 * set. Each getter hands the caller a reference of its own and leaves the response's reference in
 * place.
 */
#pragma once

#include <string>

#include <nx/sdk/i_settings_response.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>
#include <nx/sdk/string.h>
#include <nx/sdk/string_map.h>

namespace nx::sdk {

/** A new response carries no values, no errors and no model. */
class SettingsResponse: public RefCountable<ISettingsResponse>
{
public:
    void setValue(const std::string& key, const std::string& value)
    {
        if (!m_values)
            m_values = makePtr<StringMap>();
        m_values->setItem(key, value);
    }

    void setError(const std::string& key, const std::string& message)
    {
        if (!m_errors)
            m_errors = makePtr<StringMap>();
        m_errors->setItem(key, message);
    }

    void setModel(const std::string& model) { m_model = makePtr<String>(model); }

    IStringMap* values() const override { return shareToPtr(m_values).releasePtr(); }
    IStringMap* errors() const override { return shareToPtr(m_errors).releasePtr(); }
    IString* model() const override { return shareToPtr(m_model).releasePtr(); }

private:
    Ptr<StringMap> m_values;
    Ptr<StringMap> m_errors;
    Ptr<String> m_model;
};

} // namespace nx::sdk

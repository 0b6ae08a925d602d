#include "translation/json_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "translation/message_format.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

using nlohmann::json;

const json& nullValue()
{
    static const json value;
    return value;
}

// Whether the library reads the token as an array index: "0", or digits without a leading
// zero, within the range of its size type. Every other token makes it throw.
bool isArrayIndex(const std::string& token)
{
    if (token.empty() || (token.size() > 1 && token[0] == '0'))
        return false;
    for (const char c: token)
    {
        if (c < '0' || c > '9')
            return false;
    }
    errno = 0;
    const unsigned long long index = std::strtoull(token.c_str(), nullptr, 10);
    return errno != ERANGE && index < std::numeric_limits<std::size_t>::max();
}

json::json_pointer singleTokenPointer(std::string_view token)
{
    std::string text = "/";
    for (const char c: token)
    {
        if (c == '~')
            text += "~0";
        else if (c == '/')
            text += "~1";
        else
            text += c;
    }
    return json::json_pointer(text);
}

bool isNumberOrBoolean(const json& value)
{
    return value.is_number() || value.is_boolean();
}

} // namespace

const json& memberOf(const json& value, std::string_view name)
{
    if (!value.is_object())
        return value[std::string(name)]; //< For a non-object the library's const operator[] throws.

    const auto it = value.find(name);
    return it == value.end() ? nullValue() : *it;
}

const std::string& textOf(const json& value)
{
    if (!value.is_string())
        (void) value.get<std::string>(); //< Throws the library's own error for the type.
    return value.get_ref<const std::string&>();
}

std::vector<std::string> referenceTokens(const json::json_pointer& pointer)
{
    std::vector<std::string> tokens;
    for (json::json_pointer rest = pointer; !rest.empty(); rest.pop_back())
        tokens.push_back(rest.back());
    std::reverse(tokens.begin(), tokens.end());
    return tokens;
}

const json& valueAt(const json& value, const json::json_pointer& pointer)
{
    return valueAt(value, referenceTokens(pointer));
}

const json& valueAt(const json& value, const std::vector<std::string>& tokens)
{
    const json* current = &value;
    for (const std::string& token: tokens)
    {
        if (current->is_object())
        {
            const auto it = current->find(token);
            if (it == current->end())
                return nullValue();
            current = &*it;
            continue;
        }
        if (current->is_array() && isArrayIndex(token))
        {
            const std::size_t index = std::strtoull(token.c_str(), nullptr, 10);
            if (index >= current->size())
                return nullValue();
            current = &(*current)[index];
            continue;
        }

        // What remains is a value the library cannot step into with this token; its const
        // pointer access throws the error that names the token.
        return (*current)[singleTokenPointer(token)];
    }
    return *current;
}

const json& entryMember(const json& entry, std::string_view name)
{
    if (entry.is_object())
    {
        const auto it = entry.find(name);
        return it == entry.end() ? nullValue() : *it;
    }
    if (entry.is_null())
        return nullValue();

    // An empty value of the entry's type fails as the entry would, with its type's name.
    json probe(entry.type());
    return probe[std::string(name)];
}

BoxCorner::BoxCorner(std::string_view token):
    m_token(token),
    m_index(isArrayIndex(m_token)
            ? static_cast<std::size_t>(std::strtoull(m_token.c_str(), nullptr, 10))
            : std::string::npos),
    m_pointer(std::string("/") + member::kBbox + singleTokenPointer(token).to_string())
{}

const json* BoxCorner::cornerOf(const json& box) const
{
    if (box.is_object())
    {
        const auto it = box.find(m_token);
        return it == box.end() ? nullptr : &*it;
    }
    if (box.is_array() && m_index < box.size())
        return &box[m_index];
    return nullptr;
}

float BoxCorner::of(const json& entry) const
{
    if (entry.is_object())
    {
        const auto box = entry.find(member::kBbox);
        const json* const corner = box == entry.end() ? nullptr : cornerOf(*box);
        if (corner && isNumberOrBoolean(*corner))
            return corner->get<float>();
    }

    json copy = entry;
    return copy[m_pointer].get<float>();
}

bool BoxCorner::read(const json& entry, float& corner, const std::string*& error) const
{
    // A type, or one past the last for what is not there.
    constexpr unsigned kAbsent = static_cast<unsigned>(json::value_t::discarded) + 1;
    const auto typeOf = [](const json& value)
    {
        return static_cast<unsigned>(value.type());
    };
    unsigned boxType = kAbsent;
    unsigned cornerType = kAbsent;
    if (entry.is_object())
    {
        const auto box = entry.find(member::kBbox);
        if (box != entry.end())
        {
            boxType = typeOf(*box);
            if (const json* const value = cornerOf(*box))
            {
                if (isNumberOrBoolean(*value))
                {
                    corner = value->get<float>();
                    return true;
                }
                cornerType = typeOf(*value);
            }
        }
    }
    const unsigned shape = (typeOf(entry) * (kAbsent + 1) + boxType) * (kAbsent + 1) + cornerType;

    const std::lock_guard<std::mutex> lock(m_mutex);
    auto [found, isNew] = m_errorsByShape.try_emplace(shape);
    if (isNew)
    {
        json likeIt(entry.type());
        if (boxType != kAbsent)
        {
            json& box = likeIt[member::kBbox] = json(static_cast<json::value_t>(boxType));
            if (cornerType != kAbsent && box.is_object())
                box[m_token] = json(static_cast<json::value_t>(cornerType));
            else if (cornerType != kAbsent)
                box[m_index] = json(static_cast<json::value_t>(cornerType));
        }
        try
        {
            (void) of(likeIt);
        }
        catch (const std::exception& e)
        {
            found->second = e.what();
        }
    }
    if (!found->second)
    {
        // Not failing by its shape alone, which no entry is known to do: read it as it is.
        corner = of(entry);
        return true;
    }
    error = &*found->second;
    return false;
}

} // namespace nx::vms_server_plugins::analytics::sample

/*
 * Reads a CURVE key pair from certificate text and writes such certificates. parseCertificate
 * drops a byte order mark, then scans for a section line at the margin to choose between the
 * sectioned reader and the flat "name = value" reader. Both walk the text through forEachLine,
 * stop at the first error and store keys through takeKey, so name, repeat and key checks are the
 * same for either form. The keys in a CertificateText are views into the text given, which must
 * outlive the result. The two writers produce the sectioned form that the reader accepts.
 */
#include "keys/certificate.h"

#include <cctype>
#include <ctime>

#include "product/setting_text.h"

namespace nx::vms_server_plugins::analytics::sample {

namespace {

// Holds \r, so a file with CRLF line ends reads like one with plain \n.
constexpr std::string_view kLineEndBlanks = " \t\r\n\v\f";
constexpr std::string_view kInlineBlanks = " \t";
/** Besides letters and digits, what a ZPL name may hold (CZMQ's reader takes the same). */
constexpr std::string_view kNameSymbols = "$-_@.&+/";
constexpr std::size_t kIndentPerLevel = 4;

std::string_view withoutTrailingBlanks(std::string_view line)
{
    // A line of nothing but blanks has no last character to keep; without the npos case, last + 1
    // would wrap to 0 and hide that case.
    const std::size_t last = line.find_last_not_of(kLineEndBlanks);
    return last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
}

std::string_view withoutLeading(std::string_view text, std::string_view blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool isNameCharacter(char c)
{
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7F is
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c))
        || kNameSymbols.find(c) != std::string_view::npos;
}

/** Blank, or a comment (at any indentation: CZMQ writes them at the margin). */
bool isBlankOrComment(std::string_view line)
{
    const std::string_view text = withoutLeading(line, kLineEndBlanks);
    return text.empty() || text.front() == '#';
}

/** Nothing but blanks, or blanks and a comment. */
bool endsTheLine(std::string_view rest)
{
    rest = withoutLeading(rest, kInlineBlanks);
    return rest.empty() || rest.front() == '#';
}

bool isSectionLine(std::string_view line, std::string_view section)
{
    // The comparison must come first: a line shorter than the section name fails it, so the second
    // substr never starts past the end, which would throw. "curve # mine" is a section line;
    // "curves", "curve = x" and an indented "curve" are not.
    return line.substr(0, section.size()) == section && endsTheLine(line.substr(section.size()));
}

/** Calls take(number, line) for each line, without its end and trailing blanks, until false. */
template <class Take>
void forEachLine(std::string_view text, Take&& take)
{
    // Numbers start at 1 and count blank lines too, so errors match an editor's numbering. A final
    // \n adds no extra line: "a\n\nb\n" gives 1 "a", 2 "" and 3 "b".
    for (int number = 1; !text.empty(); ++number)
    {
        const std::size_t end = text.find('\n');
        if (!take(number, withoutTrailingBlanks(text.substr(0, end))))
            return;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

std::string_view unquoted(std::string_view text)
{
    // Needs two characters, so that a lone quote is not taken as both ends, which would make
    // size() - 2 wrap around.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string lineText(int number)
{
    return "line " + std::to_string(number);
}

/**
 * Puts a key's value in its slot; an error for another name, a repeat or a value that is no
 * key. The names checked here are the only ones an error ever repeats.
 */
std::string takeKey(CertificateText& result, int number, std::string_view name,
    std::string_view value, bool cutAtComment)
{
    std::optional<std::string_view>* slot = name == "public-key" ? &result.publicKey
        : name == "secret-key"                                   ? &result.secretKey
                                                                 : nullptr;
    // The message leaves out the unknown name: a misplaced line could have key text there.
    if (!slot)
        return lineText(number) + " names neither public-key nor secret-key";
    if (slot->has_value())
        return lineText(number) + " repeats " + std::string(name);
    // Checked before the slot is filled, so a stored key has always passed decodeKey. The message
    // names the key but shows none of its value, which may be the secret.
    if (!decodeKey(value))
    {
        return lineText(number) + ": " + std::string(name) + " is not 40 Z85 characters"
            + (cutAtComment ? " (an unquoted value ends at #, which keys may hold: quote it)" : "");
    }
    *slot = value;
    return {};
}

/** The flat form, read as it always was. */
CertificateText parseFlat(std::string_view text)
{
    CertificateText result;
    forEachLine(text,
        [&](int number, std::string_view rawLine)
        {
            const std::string_view line = trimmed(rawLine);
            if (line.empty() || line.front() == '#')
                return true;
            // Splits at the first "=", because Z85 keys may hold further ones, which stay in the
            // value. A # counts as a comment only at the start of a line here, so an unquoted key
            // holding # is kept whole and takeKey gets false for cutAtComment.
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos)
            {
                result.error =
                    lineText(number) + " is not \"name = value\", nor a metadata or curve section";
                return false;
            }
            result.error = takeKey(result, number, trimmed(line.substr(0, equals)),
                unquoted(trimmed(line.substr(equals + 1))), false);
            return result.error.empty();
        });
    return result;
}

struct ZplLine
{
    int level = 0;
    std::string_view name;
    // Stays nullopt for a name without "="; "name =" gives an empty value instead.
    std::optional<std::string_view> value;
    /** An unquoted value that a # ended. */
    bool cutAtComment = false;
};

/** The level of a line that is neither blank nor a comment, as CZMQ's reader counts it. */
std::string parseZplIndent(int number, std::string_view line, ZplLine& parsed)
{
    // Never npos, since the caller has already skipped blank lines. 4 spaces give level 1 and 8
    // give level 2, while 6 are an error.
    const std::size_t indent = line.find_first_not_of(' ');
    if (std::isspace(static_cast<unsigned char>(line[indent])))
        return lineText(number)
            + " is indented with a tab or another blank; ZPL indents by 4 spaces";
    if (indent % kIndentPerLevel != 0)
    {
        return lineText(number) + " is indented by " + std::to_string(indent)
            + " spaces; ZPL indents by 4 spaces a level";
    }
    parsed.level = (int) (indent / kIndentPerLevel);
    return {};
}

/** The name and value of a line after its indentation, as CZMQ's reader takes them. */
std::string parseZplItem(int number, std::string_view line, ZplLine& parsed)
{
    // Relies on parseZplIndent having set the level: level times 4 is exactly the indentation to
    // skip.
    std::string_view rest = line.substr((std::size_t) parsed.level * kIndentPerLevel);
    std::size_t nameLength = 0;
    while (nameLength < rest.size() && isNameCharacter(rest[nameLength]))
        ++nameLength;
    parsed.name = rest.substr(0, nameLength);
    if (parsed.name.empty() || parsed.name.front() == '/' || parsed.name.back() == '/')
        return lineText(number) + " does not begin with a name";
    rest = withoutLeading(rest.substr(nameLength), kInlineBlanks);
    if (endsTheLine(rest))
        return {};
    if (rest.front() != '=')
        return lineText(number) + " has a character no name may hold, or a name without \"=\"";

    rest = withoutLeading(rest.substr(1), kInlineBlanks);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\''))
    {
        // The value ends at the next quote of the same kind, with no escapes; a # between the
        // quotes belongs to the value.
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos)
            return lineText(number) + " opens a quote it never closes";
        if (!endsTheLine(rest.substr(close + 1)))
            return lineText(number) + " goes on after its value's closing quote";
        parsed.value = rest.substr(1, close - 1);
        return {};
    }
    // For ab#cd the value is "ab" and cutAtComment is true, which lets takeKey add its hint about
    // quoting when the shortened key is refused.
    const std::size_t comment = rest.find('#');
    parsed.cutAtComment = comment != std::string_view::npos;
    parsed.value = withoutTrailingBlanks(rest.substr(0, comment));
    return {};
}

/** A certificate: sections at the margin, their items indented below them. */
CertificateText parseSectioned(std::string_view text)
{
    enum class Section
    {
        none,
        metadata,
        curve
    };
    CertificateText result;
    result.sectioned = true;
    Section section = Section::none;
    bool hadMetadata = false;
    // Starting at -1 allows only level 0 for the first item, so an indented line always has a
    // section above it.
    int previousLevel = -1;
    forEachLine(text,
        [&](int number, std::string_view line)
        {
            if (isBlankOrComment(line))
                return true;
            ZplLine parsed;
            result.error = parseZplIndent(number, line, parsed);
            if (!result.error.empty())
                return false;
            const auto fail = [&](const std::string& what)
            {
                result.error = lineText(number) + what;
                return false;
            };
            // A line may go one level deeper than the item before it, or back out by any number of
            // levels. This holds inside metadata too, where names and values go unread.
            if (parsed.level > previousLevel + 1)
                return fail(" is indented deeper than the line above it allows");
            previousLevel = parsed.level;
            // Whatever an application keeps in its metadata is its own: CZMQ even writes
            // values with quotes in them that it cannot read back.
            if (parsed.level > 0 && section == Section::metadata)
                return true;
            result.error = parseZplItem(number, line, parsed);
            if (!result.error.empty())
                return false;

            if (parsed.level == 0)
            {
                if (parsed.value)
                    return fail(" is a value outside any section (keys go in the curve section)");
                const bool curve = parsed.name == "curve";
                if (!curve && parsed.name != "metadata")
                    return fail(" opens a section other than metadata and curve");
                if (curve ? result.hasCurveSection : hadMetadata)
                    return fail(
                        curve ? " repeats the curve section" : " repeats the metadata section");
                (curve ? result.hasCurveSection : hadMetadata) = true;
                section = curve ? Section::curve : Section::metadata;
                return true;
            }
            // Only the curve section gets here: metadata items returned earlier, and a line at
            // level 0 has been dealt with above.
            if (parsed.level > 1)
                return fail(" is nested below a key of the curve section");
            if (!parsed.value)
                return fail(" in the curve section has no value");
            result.error = takeKey(result, number, parsed.name, *parsed.value, parsed.cutAtComment);
            return result.error.empty();
        });
    return result;
}

std::string generatedLine()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char when[32] = "";
    // If the time cannot be converted, the text stays empty and the line is written without a
    // date.
    if (gmtime_r(&now, &utc))
        std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &utc);
    return std::string("#   ****  Generated on ") + when + " UTC by Zelvaron  ****\n";
}

} // namespace

CertificateText parseCertificate(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    bool sectioned = false;
    forEachLine(text,
        [&](int, std::string_view line)
        {
            sectioned = isSectionLine(line, "metadata") || isSectionLine(line, "curve");
            return !sectioned;
        });
    return sectioned ? parseSectioned(text) : parseFlat(text);
}

std::string secretCertificateText(const CurveKeyPair& keys)
{
    // The keys are quoted because Z85 text may hold #, which would end an unquoted value, and the
    // four spaces make them level 1 items. The secret is kept out of this concatenation, which
    // goes through temporary strings.
    const std::string head = generatedLine()
        + "#   ZeroMQ CURVE **Secret** Certificate\n"
          "#   DO NOT PROVIDE THIS FILE TO OTHER USERS nor change its permissions.\n"
          "#   The Zelvaron service port's key pair: give publishers the public certificate.\n"
          "\n"
          "metadata\n"
          "curve\n"
          "    public-key = \""
        + keys.publicKey + "\"\n    secret-key = \"";
    constexpr std::string_view tail = "\"\n";
    // Reserved once, so that no buffer that held the secret is let go unwiped on the way.
    std::string text;
    text.reserve(head.size() + kCurveKeyTextLength + tail.size());
    // The appends must fit the reserved size; whatever is added to the text has to be counted in
    // the reserve above.
    text.append(head).append(keys.secretKey.text()).append(tail);
    return text;
}

std::string publicCertificateText(std::string_view publicKey)
{
    // Has no secret-key line, so reading it back leaves secretKey empty without an error.
    return generatedLine()
        + "#   ZeroMQ CURVE Public Certificate\n"
          "#   Exchange securely, or use a secure mechanism to verify the contents\n"
          "#   of this file after exchange.\n"
          "\n"
          "metadata\n"
          "curve\n"
          "    public-key = \""
        + std::string(publicKey) + "\"\n";
}

} // namespace nx::vms_server_plugins::analytics::sample

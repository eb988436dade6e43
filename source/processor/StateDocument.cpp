#include "StateDocument.h"

#include <cstdint>

namespace vorla
{
namespace
{
// The processor writes a root with its parameter children and at most two
// attributes an element; the limits leave room without leaving the shape.
constexpr int maxDepth = 2;
constexpr int maxAttributes = 8;

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

int digitValue (char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A recursive-descent reading of the one shape that is allowed; every step
// consumes text, so the whole check is linear in the text's length.
class Scanner
{
public:
    explicit Scanner (std::string_view textToCheck) : text (textToCheck) {}

    bool document()
    {
        skipSpace();

        if (text.substr (at, 5) == "<?xml")
        {
            const auto end = text.find ("?>", at);
            if (end == std::string_view::npos)
                return false;
            at = end + 2;
        }

        skipSpace();
        if (! element (1))
            return false;

        skipSpace();
        return at == text.size();
    }

private:
    bool element (int depth)
    {
        if (! take ('<'))
            return false;

        const auto tag = name();
        if (tag.empty())
            return false;

        for (int attributes = 0;; ++attributes)
        {
            const bool spaced = skipSpace();

            if (take ('/'))
                return take ('>');

            if (take ('>'))
                return content (tag, depth);

            if (! spaced || attributes == maxAttributes || ! attribute())
                return false;
        }
    }

    bool attribute()
    {
        if (name().empty())
            return false;

        skipSpace();
        if (! take ('='))
            return false;

        skipSpace();
        if (at == text.size() || (text[at] != '"' && text[at] != '\''))
            return false;

        const char quote = text[at++];
        const auto start = at;

        while (at < text.size() && text[at] != quote)
            if (text[at] == '<' || ! characterOrReference() || at - start > maxStateValueBytes)
                return false;

        return take (quote);
    }

    // Text and child elements up to the element's own closing tag.
    bool content (std::string_view tag, int depth)
    {
        while (at < text.size())
        {
            if (text[at] != '<')
            {
                if (! characterOrReference())
                    return false;
                continue;
            }

            if (text.substr (at, 2) == "</")
            {
                at += 2;
                if (name() != tag)
                    return false;
                skipSpace();
                return take ('>');
            }

            if (depth == maxDepth || ! element (depth + 1))
                return false;
        }

        return false;
    }

    bool characterOrReference()
    {
        if (text[at] != '&')
        {
            ++at;
            return true;
        }

        const auto end = text.find (';', at);
        if (end == std::string_view::npos)
            return false;

        const auto reference = text.substr (at + 1, end - at - 1);
        at = end + 1;

        if (reference == "amp" || reference == "lt" || reference == "gt" || reference == "quot" || reference == "apos")
            return true;

        return isCharacterReference (reference);
    }

    // "#" and up to seven decimal digits, or "#x" and up to six hexadecimal
    // ones, naming a Unicode scalar value other than 0.
    static bool isCharacterReference (std::string_view reference)
    {
        if (reference.size() < 2 || reference[0] != '#')
            return false;

        const bool hex = reference[1] == 'x';
        const auto digits = reference.substr (hex ? 2 : 1);
        const int base = hex ? 16 : 10;

        if (digits.empty() || digits.size() > (hex ? 6u : 7u))
            return false;

        uint32_t value = 0;
        for (const char c : digits)
        {
            const int digit = digitValue (c, base);
            if (digit < 0)
                return false;
            value = value * static_cast<uint32_t> (base) + static_cast<uint32_t> (digit);
        }

        return value != 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    }

    std::string_view name()
    {
        const auto start = at;
        while (at < text.size() && isNameChar (text[at]))
            ++at;
        return text.substr (start, at - start);
    }

    bool take (char c)
    {
        if (at == text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    bool skipSpace()
    {
        const auto start = at;
        while (at < text.size() && isSpace (text[at]))
            ++at;
        return at != start;
    }

    std::string_view text;
    size_t at = 0;
};
} // namespace

bool isPlainStateDocument (std::string_view text)
{
    // Once the text is strict UTF-8, every byte below 0x80 is the character
    // the reader sees and every other byte belongs to a character beyond
    // ASCII, so the scanner can read bytes.
    return isStrictUtf8 (text) && Scanner (text).document();
}

bool isStrictUtf8 (std::string_view text)
{
    const auto* byte = reinterpret_cast<const unsigned char*> (text.data());
    const auto* const end = byte + text.size();

    while (byte != end)
    {
        const auto lead = *byte++;

        if (lead < 0x80)
            continue;

        // The range of the second byte narrows after E0, ED, F0 and F4 so
        // that no overlong form, surrogate or value beyond U+10FFFF gets by.
        int continuations = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            continuations = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            continuations = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            continuations = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (end - byte < continuations || *byte < low || *byte > high)
            return false;

        for (++byte; --continuations > 0; ++byte)
            if (*byte < 0x80 || *byte > 0xbf)
                return false;
    }

    return true;
}
} // namespace vorla

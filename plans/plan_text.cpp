/*
 * Converts plan and report text between UTF-16, UTF-8, XML and JSON, and finds the line and column
 * of an index. UTF-8 input goes through ForEachCharacter, which has Sequence recognise one
 * character at a time and hands it to a lambda that escapes it or appends it with AppendUtf8.
 * Ill-formed input does not stop a conversion to UTF-8 but turns into U+FFFD, so what is written
 * is well-formed. The functions share no mutable state and can be called in any order.
 */
#include "plans/plan_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does not check c: the callers have already replaced surrogates, and pass nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The well-formed sequence at the start of bytes: its length and character, or length 0.
int Sequence(std::string_view bytes, char32_t* c)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // The bounds test comes first, so a sequence cut off by the end of bytes counts as ill-formed
    // instead of being read past.
    const auto cont = [&](size_t i) { return i < bytes.size() && (b(i) & 0xC0) == 0x80; };
    // Has no bounds test, so bytes must not be empty; the loop in ForEachCharacter sees to that.
    const uint8_t lead = b(0);
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so leads begin at 0xC2. C3 A9 gives
    // (3 << 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
        *c = (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2)) {
        const char32_t v = (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        // Three bytes can also spell a value that fits in two, as E0 80 80 does, or a surrogate;
        // both are ill-formed.
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
            return 0;
        *c = v;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t v = (char32_t(lead & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                           (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        // F0 80 80 80 is overlong, and F4 90 80 80 would be 0x110000, past the last character.
        if (v < 0x10000 || v > 0x10FFFF)
            return 0;
        *c = v;
        return 4;
    }
    return 0;
}

// Calls f with every character of well-formed UTF-8 text, U+FFFD for a byte that is not.
template <class F>
void ForEachCharacter(std::string_view bytes, F f)
{
    while (!bytes.empty()) {
        char32_t c = 0;
        const int n = Sequence(bytes, &c);
        f(n == 0 ? kReplacement : c);
        // After a failure only one byte is skipped, so a good character behind a broken start
        // survives: E2 82 41 gives U+FFFD twice, then A.
        bytes.remove_prefix(n == 0 ? 1 : static_cast<size_t>(n));
    }
}

// XML 1.0 holds tab, the line breaks and everything from U+0020 on but U+FFFE and U+FFFF.
bool XmlHolds(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// The character of an entity or character reference, or none for a name or number that has none.
std::optional<char32_t> Referenced(std::u16string_view name)
{
    static constexpr struct {
        std::u16string_view name;
        char16_t c;
    } kEntities[] = {{u"lt", u'<'}, {u"gt", u'>'}, {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}};
    for (const auto& e : kEntities)
        if (name == e.name)
            return e.c;
    // At least two characters, so that name[0] still exists once the "#" is gone.
    if (name.size() < 2 || name[0] != u'#')
        return std::nullopt;
    name.remove_prefix(1);
    unsigned base = 10;
    if (name[0] == u'x') {
        base = 16;
        name.remove_prefix(1);
    }
    // Eight digits fit in 32 bits even as FFFFFFFF, so v cannot overflow below. The name is empty
    // here for "#x" without digits.
    if (name.empty() || name.size() > 8)
        return std::nullopt;
    char32_t v = 0;
    for (char16_t d : name) {
        unsigned digit;
        if (d >= u'0' && d <= u'9')
            digit = d - u'0';
        else if (base == 16 && d >= u'a' && d <= u'f')
            digit = d - u'a' + 10;
        else if (base == 16 && d >= u'A' && d <= u'F')
            digit = d - u'A' + 10;
        else
            return std::nullopt;
        v = v * base + digit;
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::nullopt;
    return v;
}

} // namespace

std::string PlanUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate pairs only with a low one right behind it: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, IsHigh(c) || IsLow(c) ? kReplacement : c);
        }
    }
    return out;
}

std::string PlanValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    ForEachCharacter(bytes, [&](char32_t c) { AppendUtf8(out, c); });
    return out;
}

std::u16string PlanDecodeReferences(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // The longest reference that Referenced accepts, "&#x" with eight digits, has its ";"
            // 11 units after the "&".
            const size_t end = text.find(u';', i + 1);
            // Names and numbers of references are short: a far ";" belongs to something else.
            if (end != std::u16string_view::npos && end - i <= 11) {
                if (const auto c = Referenced(text.substr(i + 1, end - i - 1))) {
                    AppendUtf16(out, *c);
                    // Goes on behind the ";" without rereading the result, so "&amp;lt;" becomes
                    // "&lt;" and not "<".
                    i = end;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

std::string PlanXmlEscaped(std::string_view utf8, bool attribute)
{
    std::string out;
    out.reserve(utf8.size());
    ForEachCharacter(utf8, [&](char32_t c) {
        switch (c) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += attribute ? "&quot;" : "\""; return;
        case '\'': out += attribute ? "&apos;" : "'"; return;
        case '\t': out += attribute ? "&#9;" : "\t"; return;
        case '\n': out += attribute ? "&#10;" : "\n"; return;
        // A reference in text too, because XML parsers turn a raw CR into LF.
        case '\r': out += "&#13;"; return;
        default: AppendUtf8(out, XmlHolds(c) ? c : kReplacement); return;
        }
    });
    // Lenient readers, ours among them, take a backslash before the closing quote or the next
    // "<" as an escape of it.
    if (!out.empty() && out.back() == '\\')
        out.replace(out.size() - 1, 1, "&#92;");
    return out;
}

std::string PlanJsonString(std::string_view utf8)
{
    std::string out = "\"";
    ForEachCharacter(utf8, [&](char32_t c) {
        switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            // Holds the backslash, the u, four digits and the terminating NUL; c is at most 0x7F
            // here.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            AppendUtf8(out, c);
        }
    });
    return out + "\"";
}

PlanTextPlace PlanPlaceOf(std::u16string_view text, std::size_t index)
{
    PlanTextPlace place;
    const size_t end = std::min(index, text.size());
    for (size_t i = 0; i < end; ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < end && text[i + 1] == u'\n')
                ++i;
            ++place.line;
            place.column = 1;
        } else if (!(IsLow(c) && i > 0 && IsHigh(text[i - 1]))) {
            ++place.column;
        }
    }
    return place;
}

/*
 * Turns UTF-8, ASCII and UTF-16 little-endian bytes into UTF-16 text and picks a decoding mode
 * from a character set's name. SequenceAt alone judges what well-formed UTF-8 is; the decoder and
 * the length count both step through their input with it, so their results agree for the same
 * bytes. Nothing is kept between calls.
 */
#include "xml/decode.h"

#include <cstring>

#include "platform/text.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The length of the well-formed sequence at p (1 to 4 bytes, its code point in *cp), or 0.
int SequenceAt(const uint8_t* p, std::size_t left, uint32_t* cp)
{
    // Read before left is looked at, so callers pass at least one byte. An ASCII byte also gives 0
    // here, which is why both callers deal with those first.
    const uint8_t b = p[0];
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (b >= 0xC2 && b <= 0xDF) {
        if (left >= 2 && IsContinuation(p[1])) {
            *cp = (uint32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
            return 2;
        }
    } else if (b >= 0xE0 && b <= 0xEF) {
        // No overlong forms below U+0800, no surrogates.
        const uint8_t low = b == 0xE0 ? 0xA0 : 0x80;
        const uint8_t high = b == 0xED ? 0x9F : 0xBF;
        // Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
        if (left >= 3 && p[1] >= low && p[1] <= high && IsContinuation(p[2])) {
            *cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            return 3;
        }
    } else if (b >= 0xF0 && b <= 0xF4) {
        // No overlong forms below U+10000, nothing above U+10FFFF.
        const uint8_t low = b == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = b == 0xF4 ? 0x8F : 0xBF;
        if (left >= 4 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) && IsContinuation(p[3])) {
            *cp = (uint32_t(b & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            return 4;
        }
    }
    return 0;
}

// Eight ASCII bytes at once while they last.
bool EightAscii(const uint8_t* p)
{
    uint64_t word;
    // Copied because p may have any alignment. The mask is the same for each byte, so byte order
    // does not matter.
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

} // namespace

CXTextMode XmlTextModeOf(std::string_view charset) noexcept
{
    if (EqualsIgnoringCase(charset, "UTF-8") || EqualsIgnoringCase(charset, "UTF8"))
        return CXTextMode::kUtf8;
    // The first name is what glibc reports for the C locale.
    if (EqualsIgnoringCase(charset, "ANSI_X3.4-1968") || EqualsIgnoringCase(charset, "ASCII") ||
        EqualsIgnoringCase(charset, "US-ASCII"))
        return CXTextMode::kAscii;
    return CXTextMode::kOther;
}

std::size_t XmlDecodeUtf8(const uint8_t* in, std::size_t n, char16_t* out) noexcept
{
    const uint8_t* p = in;
    const uint8_t* const end = in + n;
    char16_t* o = out;
    while (p < end) {
        // EightAscii reads eight bytes, so at least that many must be left.
        while (end - p >= 8 && EightAscii(p)) {
            for (int i = 0; i < 8; ++i)
                o[i] = p[i];
            p += 8;
            o += 8;
        }
        if (p == end)
            break;
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        uint32_t cp = 0;
        const int length = SequenceAt(p, static_cast<std::size_t>(end - p), &cp);
        if (length == 0) {
            *o++ = kReplacement;
            // Only one byte is skipped, so a cut-off E2 82 at the end gives two U+FFFD, and a
            // valid character right after a bad byte is still found.
            ++p;
        } else if (cp < 0x10000) {
            *o++ = static_cast<char16_t>(cp);
            p += length;
        } else {
            // Split into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            p += length;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t XmlDecodeAscii(const uint8_t* in, std::size_t n, char16_t* out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i] < 0x80 ? static_cast<char16_t>(in[i]) : kReplacement;
    return n;
}

std::size_t XmlUtf8Length(const uint8_t* in, std::size_t n) noexcept
{
    std::size_t units = 0;
    const uint8_t* p = in;
    const uint8_t* const end = in + n;
    while (p < end) {
        if (*p < 0x80) {
            ++units;
            ++p;
            continue;
        }
        uint32_t cp = 0;
        const int length = SequenceAt(p, static_cast<std::size_t>(end - p), &cp);
        // Counts as XmlDecodeUtf8 writes: a surrogate pair for four bytes, one unit for any other
        // sequence or for a malformed byte (length 0).
        units += length == 4 ? 2 : 1;
        p += length == 0 ? 1 : length;
    }
    return units;
}

std::u16string XmlDecodeUtf16Le(std::span<const uint8_t> bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    std::size_t n = 0;
    for (; n < text.size(); ++n) {
        const auto c = static_cast<char16_t>(bytes[2 * n] | (bytes[2 * n + 1] << 8));
        if (c == 0)
            break;
        text[n] = c;
    }
    // The text was sized for all the input; what follows the first NUL is cut off.
    text.resize(n);
    return text;
}

const char* XmlLocaleCharset() noexcept { return TextLocaleCharset(); }

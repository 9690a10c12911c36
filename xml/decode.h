#pragma once
// Our own decoding of 8-bit text in the two character sets that matter most: UTF-8 (the usual
// locale) and ASCII (the C locale). Every byte that is not part of a well-formed sequence
// becomes one U+FFFD, which is what the character set converter gives for the same bytes.
// Other character sets go through XmlConvertCharset (xml/charset.h).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class CXTextMode {
    kUtf8,
    kAscii,
    kOther,
};

// How text in the named character set (as nl_langinfo(CODESET) spells it) is decoded.
CXTextMode XmlTextModeOf(std::string_view charset) noexcept;

// Decode n bytes into out, which has room for n characters (no byte gives more than one,
// a four-byte sequence gives two); return the number of characters written.
std::size_t XmlDecodeUtf8(const uint8_t* in, std::size_t n, char16_t* out) noexcept;
std::size_t XmlDecodeAscii(const uint8_t* in, std::size_t n, char16_t* out) noexcept;
// The number of characters the same bytes decode to.
std::size_t XmlUtf8Length(const uint8_t* in, std::size_t n) noexcept;

// UTF-16 little-endian bytes (after their byte-order mark) as text, up to the first NUL; an
// odd last byte is dropped.
std::u16string XmlDecodeUtf16Le(std::span<const uint8_t> bytes);

// The character set of the locale, which 8-bit files are read in.
const char* XmlLocaleCharset() noexcept;

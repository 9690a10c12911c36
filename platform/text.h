#pragma once
// The system's text conversion: 8-bit text in a named character set to UTF-16, and converters
// kept open between an 8-bit character set and UTF-16. iconv on POSIX; MultiByteToWideChar and
// WideCharToMultiByte with a code page on Windows, which names character sets "CP<n>".
#include <cstdint>
#include <span>
#include <string>

// The character set of the user's 8-bit text: the locale's (nl_langinfo(CODESET)) on POSIX;
// the calling thread's ANSI code page on Windows ("CP1250", or "UTF-8" for code page 65001).
const char* TextLocaleCharset();

// Converts the bytes, in the named character set, to UTF-16 in text (replacing what it held):
// what does not convert becomes U+FFFD (iconv: one per byte, conversion going on after it;
// Windows: the code page's own replacement). False, with text untouched, when the system has
// no converter for that character set.
bool TextToUtf16(const char* charset, std::span<const uint8_t> bytes, std::u16string& text);

// A converter kept open between an 8-bit character set and UTF-16 little-endian ("UCS-2LE"),
// as iconv_open names them. Null, with errno set, when the system has none for the pair.
struct TextConverter;
TextConverter* TextConverterOpen(const char* to, const char* from);
void TextConverterClose(TextConverter* converter);

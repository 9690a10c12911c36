#pragma once
// The one place that converts 8-bit text in a character set we do not decode ourselves
// (xml/decode.h has UTF-8 and ASCII), through the system's converter (platform/text.h).
#include <cstdint>
#include <span>
#include <string>

// Converts the bytes, in the named character set, to UTF-16 in text (replacing what it held):
// what does not convert becomes U+FFFD as TextToUtf16 says. False, with text untouched, when
// there is no converter for that character set.
bool XmlConvertCharset(const char* charset, std::span<const uint8_t> bytes, std::u16string& text);

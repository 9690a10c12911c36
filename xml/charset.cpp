/*
 * Hands the conversion straight to the platform layer's converter, TextToUtf16.
 */
#include "xml/charset.h"

#include "platform/text.h"

bool XmlConvertCharset(const char* charset, std::span<const uint8_t> bytes, std::u16string& text)
{
    return TextToUtf16(charset, bytes, text);
}

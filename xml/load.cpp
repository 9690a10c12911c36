/*
 * Gets a file's bytes and turns bytes into text or into a parsed document. LoadXmlFile goes from
 * the path through ReadXmlFileBytes to ParseXmlBytes, while XmlTextFromBytes stops at the text.
 */
#include "xml/xml_parser.h"

#include "xml/charset.h"
#include "xml/decode.h"

#include <cstring>
#include <vector>

bool ReadXmlFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, CXReadFailure* pWhy)
{
    return FileReadAll(path, kXMaxFileBytes, bytes, pWhy);
}

std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes) { return XmlTextFromBytes(bytes, XmlLocaleCharset()); }

std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes, std::string_view charset)
{
    // Tested before the cut at the first NUL, because in UTF-16 an ASCII character has a zero byte
    // and the text would end there.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return XmlDecodeUtf16Le(bytes.subspan(2));
    if (const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size()))
        bytes = bytes.first(static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()));
    // One unit per byte is the most the decoders write; the resize afterwards trims the rest.
    std::u16string text(bytes.size(), u'\0');
    switch (XmlTextModeOf(charset)) {
    case CXTextMode::kUtf8:
        text.resize(XmlDecodeUtf8(bytes.data(), bytes.size(), text.data()));
        return text;
    case CXTextMode::kOther:
        // The copy supplies the ending NUL that a string_view may lack. On failure text keeps its
        // full size, which the ASCII decoder then fills.
        if (XmlConvertCharset(std::string(charset).c_str(), bytes, text))
            return text;
        // Without a converter for the character set, only ASCII is trusted.
        [[fallthrough]];
    case CXTextMode::kAscii:
        text.resize(XmlDecodeAscii(bytes.data(), bytes.size(), text.data()));
        return text;
    }
    return text;
}

std::unique_ptr<CXDocument> LoadXmlFile(const std::filesystem::path& path, CXParseInfo* pInfo, int* pStatus)
{
    // Stands unless the read succeeds.
    int status = kXLoadCannotOpen;
    std::unique_ptr<CXDocument> document;
    std::vector<uint8_t> bytes;
    if (ReadXmlFileBytes(path, bytes)) {
        CXParseInfo local;
        document = ParseXmlBytes(bytes, pInfo != nullptr ? pInfo : &local);
        status = document ? kXLoadOk : kXLoadNotParsed;
    }
    if (pStatus != nullptr)
        *pStatus = status;
    return document;
}

/*
 * Converts 8-bit text to UTF-16 through iconv. TextToUtf16 opens a converter, fills a string that
 * grows on demand and hands it over only at the end, so a failed open leaves the caller's text
 * alone. TextConverter instead wraps a descriptor that stays open until TextConverterClose.
 */
#include "platform/text.h"

#include <bit>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// UTF-16 in the machine's byte order, so the converter writes the characters in place.
constexpr const char* kWide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

} // namespace

struct TextConverter {
    iconv_t cd;
};

const char* TextLocaleCharset()
{
    return nl_langinfo(CODESET);
}

bool TextToUtf16(const char* charset, std::span<const uint8_t> bytes, std::u16string& text)
{
    iconv_t cd = iconv_open(kWide, charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // One character per byte is what 8-bit character sets give; the buffer grows if not.
    std::u16string out(bytes.size() + 16, u'\0');
    std::size_t used = 0;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    // Runs iconv until the input is used up or something stops it, and gives 0 or the errno. E2BIG
    // only grows the buffer; the output pointer is worked out anew each round because resize may
    // move the characters.
    const auto convert = [&](char** from, std::size_t* fromLeft) {
        for (;;) {
            char* to = reinterpret_cast<char*>(out.data() + used);
            std::size_t toLeft = (out.size() - used) * sizeof(char16_t);
            const std::size_t done = iconv(cd, from, fromLeft, &to, &toLeft);
            const int error = errno;
            used = static_cast<std::size_t>(reinterpret_cast<char16_t*>(to) - out.data());
            if (done != static_cast<std::size_t>(-1))
                return 0;
            if (error != E2BIG)
                return error;
            out.resize(out.size() * 2 + 16);
        }
    };
    while (inLeft > 0) {
        if (convert(&in, &inLeft) == 0)
            break;
        // An invalid or incomplete sequence costs one byte; the rest still converts.
        if (used == out.size())
            out.resize(out.size() * 2 + 16);
        out[used++] = kReplacement;
        // iconv leaves in at the start of the bad sequence, so the UTF-8 bytes 41 FF 42 give A,
        // U+FFFD, B.
        ++in;
        --inLeft;
        // Puts the converter back in its initial shift state before it goes on.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A null input makes iconv write out whatever a stateful character set still holds back.
    convert(nullptr, nullptr);
    iconv_close(cd);
    out.resize(used);
    text = std::move(out);
    return true;
}

TextConverter* TextConverterOpen(const char* to, const char* from)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return new TextConverter{cd};
}

void TextConverterClose(TextConverter* converter)
{
    if (!converter)
        return;
    iconv_close(converter->cd);
    delete converter;
}

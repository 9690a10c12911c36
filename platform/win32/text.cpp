#include "platform/text.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr UINT kWide = 1200; // UTF-16 little-endian, as Windows numbers it
constexpr UINT kUtf8 = 65001;

bool StartsWith(const char* text, const char* prefix, const char** rest)
{
    const size_t n = std::strlen(prefix);
    if (_strnicmp(text, prefix, n) != 0)
        return false;
    *rest = text + n;
    return true;
}

UINT Digits(const char* text)
{
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 5)
        return 0;
    return UINT(std::strtoul(text, nullptr, 10));
}

// The code page a character set's name stands for (iconv's names of those Windows has), or 0.
// ASCII has none here: Windows' code page 20127 strips the high bit of other bytes, where the
// XML library's own decoding of ASCII replaces them.
UINT CodePageOf(const char* charset)
{
    if (!charset)
        return 0;
    const char* rest = nullptr;
    if (_stricmp(charset, "UTF-8") == 0 || _stricmp(charset, "UTF8") == 0)
        return kUtf8;
    if (_stricmp(charset, "UCS-2LE") == 0 || _stricmp(charset, "UTF-16LE") == 0)
        return kWide;
    if (StartsWith(charset, "ISO-8859-", &rest)) {
        const UINT part = Digits(rest);
        return part >= 1 && part <= 16 ? 28590 + part : 0;
    }
    if (StartsWith(charset, "CP", &rest) || StartsWith(charset, "WINDOWS-", &rest))
        return Digits(rest);
    return 0;
}

bool Available(UINT codePage)
{
    return codePage != 0 && (codePage == kWide || IsValidCodePage(codePage));
}

// The calling thread's ANSI code page, which CP_THREAD_ACP stands for.
UINT ThreadAnsiCodePage()
{
    UINT codePage = 0;
    if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)) &&
        codePage != 0)
        return codePage;
    return GetACP();
}

} // namespace

struct TextConverter {
    UINT to;
    UINT from;
};

const char* TextLocaleCharset()
{
    thread_local std::string name;
    const UINT codePage = ThreadAnsiCodePage();
    name = codePage == kUtf8 ? "UTF-8" : "CP" + std::to_string(codePage);
    return name.c_str();
}

bool TextToUtf16(const char* charset, std::span<const uint8_t> bytes, std::u16string& text)
{
    const UINT codePage = CodePageOf(charset);
    if (!Available(codePage) || codePage == kWide)
        return false;
    // An int counts the bytes of one call; no text the program reads comes near that.
    if (bytes.size() > size_t(INT_MAX))
        return false;
    std::u16string out;
    if (!bytes.empty()) {
        const char* in = reinterpret_cast<const char*>(bytes.data());
        const int n = MultiByteToWideChar(codePage, 0, in, int(bytes.size()), nullptr, 0);
        if (n <= 0)
            return false;
        out.resize(size_t(n));
        MultiByteToWideChar(codePage, 0, in, int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    }
    text = std::move(out);
    return true;
}

TextConverter* TextConverterOpen(const char* to, const char* from)
{
    const UINT toPage = CodePageOf(to);
    const UINT fromPage = CodePageOf(from);
    // One side 8-bit text, the other UTF-16: what the message layer keeps open.
    if (!Available(toPage) || !Available(fromPage) || (toPage == kWide) == (fromPage == kWide)) {
        errno = EINVAL; // as iconv_open says of a pair it has no converter for
        return nullptr;
    }
    return new TextConverter{toPage, fromPage};
}

void TextConverterClose(TextConverter* converter)
{
    delete converter;
}

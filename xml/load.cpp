#include "xml/xml_parser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

std::u16string FromUtf16Le(std::span<const uint8_t> bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

void AppendUtf16Le(std::u16string& text, const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i + 1 < count; i += 2)
        text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
}

// Without a converter for the locale's character set, only ASCII is trusted.
std::u16string FromAscii(std::span<const uint8_t> bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (uint8_t b : bytes)
        text += b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
    return text;
}

std::u16string FromLocaleCharset(std::span<const uint8_t> bytes)
{
    iconv_t cd = iconv_open("UTF-16LE", nl_langinfo(CODESET));
    if (cd == reinterpret_cast<iconv_t>(-1))
        return FromAscii(bytes);
    std::u16string text;
    text.reserve(bytes.size());
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        AppendUtf16Le(text, buffer, static_cast<std::size_t>(out - buffer));
        if (done != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        // An invalid or incomplete sequence costs one byte; the rest of the file still converts.
        text += kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    AppendUtf16Le(text, buffer, static_cast<std::size_t>(out - buffer));
    iconv_close(cd);
    return text;
}

// The whole content of a regular file, or false when it cannot be read.
bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kXMaxFileBytes;
    if (ok) {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kXMaxFileBytes) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    close(fd);
    return ok;
}

} // namespace

std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return FromUtf16Le(bytes.subspan(2));
    const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
    if (nul != nullptr)
        bytes = bytes.first(static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()));
    return FromLocaleCharset(bytes);
}

std::unique_ptr<CXDocument> LoadXmlFile(const std::filesystem::path& path, CXParseInfo* pInfo, int* pStatus)
{
    int status = kXLoadCannotOpen;
    std::unique_ptr<CXDocument> document;
    std::vector<uint8_t> bytes;
    if (ReadFile(path, bytes)) {
        const std::u16string text = XmlTextFromBytes(bytes);
        CXParseInfo local;
        document = ParseDocument(text, pInfo != nullptr ? pInfo : &local);
        status = document ? kXLoadOk : kXLoadNotParsed;
    }
    if (pStatus != nullptr)
        *pStatus = status;
    return document;
}

#include "xml/xml_parser.h"

#include "xml/charset.h"
#include "xml/decode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool ReadXmlFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0;
    int why = errno;
    if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (ok && static_cast<std::uintmax_t>(st.st_size) > kXMaxFileBytes) {
        ok = false;
        why = EFBIG;
    }
    if (ok) {
        // Read straight into the buffer; a file that grows meanwhile is read up to the limit.
        std::size_t used = 0;
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
        for (;;) {
            if (used == bytes.size()) {
                if (bytes.size() > kXMaxFileBytes) {
                    ok = false;
                    why = EFBIG;
                    break;
                }
                bytes.resize(std::min<std::size_t>(bytes.size() * 2, kXMaxFileBytes + 1));
            }
            const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                why = errno;
                break;
            }
            if (n == 0)
                break;
            used += static_cast<std::size_t>(n);
        }
        if (used > kXMaxFileBytes) {
            ok = false;
            why = EFBIG;
        }
        bytes.resize(used);
    }
    close(fd);
    if (!ok) {
        bytes.clear();
        errno = why;
    }
    return ok;
}

std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes) { return XmlTextFromBytes(bytes, XmlLocaleCharset()); }

std::u16string XmlTextFromBytes(std::span<const uint8_t> bytes, std::string_view charset)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return XmlDecodeUtf16Le(bytes.subspan(2));
    if (const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size()))
        bytes = bytes.first(static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - bytes.data()));
    std::u16string text(bytes.size(), u'\0');
    switch (XmlTextModeOf(charset)) {
    case CXTextMode::kUtf8:
        text.resize(XmlDecodeUtf8(bytes.data(), bytes.size(), text.data()));
        return text;
    case CXTextMode::kOther:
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

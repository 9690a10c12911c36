#include "xml/xml_parser.h"

#include "xml/charset.h"
#include "xml/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool ReadXmlFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, CXReadFailure* pWhy)
{
    CXReadFailure local;
    CXReadFailure& why = pWhy != nullptr ? *pWhy : local;
    why = {};
    bytes.clear();
    const auto fail = [&](CXReadFailure::Kind kind, int error = 0) {
        why = {kind, error};
        bytes.clear();
        return false;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(CXReadFailure::kSystem, errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return fail(CXReadFailure::kSystem, errno);
    if (S_ISDIR(st.st_mode))
        return fail(CXReadFailure::kSystem, EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail(CXReadFailure::kNotRegular);
    if (static_cast<std::uintmax_t>(st.st_size) > kXMaxFileBytes)
        return fail(CXReadFailure::kTooLarge);
    // Read straight into place; room for one byte more than the size shows a file that grows.
    std::size_t used = 0;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            if (used > kXMaxFileBytes)
                return fail(CXReadFailure::kTooLarge);
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kXMaxFileBytes + 1));
        }
        const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            bytes.resize(used);
            return true;
        } else if (errno != EINTR) {
            return fail(CXReadFailure::kSystem, errno);
        }
    }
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

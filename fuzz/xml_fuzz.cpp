// Parses arbitrary bytes as UTF-16, as one character per byte and through the file decoding,
// then writes back whatever tree came out. The same bytes are also loaded as a file, in a UTF-8
// and in an 8-bit locale, and every element of the tree is looked up by position and by name
// the way the description loader does.
#include "xml/xml_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckLinks(const CXNode& node)
{
    std::size_t elements = 0;
    for (const auto& child : node.m_children) {
        Check(child->m_pParent == &node);
        if (child->m_nType == kXTypeNode) {
            Check(elements < node.m_elements.size() && node.m_elements[elements] == child.get());
            ++elements;
            CheckLinks(static_cast<const CXNode&>(*child));
        }
    }
    Check(elements == node.m_elements.size());
}

void Exercise(const std::vector<char16_t>& text)
{
    CXParseInfo info;
    const auto doc = ParseDocument(std::u16string_view(text.data(), text.size()), &info);
    if (info.m_errorPos)
        Check(*info.m_errorPos <= text.size());
    if (!doc)
        return;
    for (const auto& node : doc->m_nodes) {
        Check(node->m_pDocument == doc.get() && node->m_pParent == nullptr);
        CXWriteOptions formatted;
        node->GetXml(formatted);
        Check(formatted.m_nLevel == 0);
        CXWriteOptions plain;
        plain.m_bFormat = false;
        plain.m_bValuesOnly = true;
        node->GetXml(plain);
        node->GetText();
    }
    if (const CXNode* root = doc->GetDocumentElement()) {
        CheckLinks(*root);
        CXWriteOptions plain;
        plain.m_bFormat = false;
        const auto copy = root->Clone();
        Check(copy->GetXml(plain) == root->GetXml(plain));
    }
}

constexpr const char* kUtf8Locale = "C.UTF-8";
// The board's code page; scripts/setup makes the locale. Without it the C locale (ASCII) stands
// in, which still takes the path of a character set that is not UTF-8.
constexpr const char* kEightBitLocales[] = {"cs_CZ.CP1250", "C"};
constexpr std::size_t kLookupLimit = 4096;

// The input as a file in a private directory of this run, removed when the run ends; in memory
// where the machine offers it, since rewriting a file on disk for every input costs more than
// parsing it.
const std::string& InputFile()
{
    static const std::string path = [] {
        const std::filesystem::path base =
            access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        std::string dir = (base / "brisko-xml-fuzz-XXXXXX").string();
        Check(mkdtemp(dir.data()) != nullptr);
        static std::string removeAtExit = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return dir + "/input.xml";
    }();
    return path;
}

void WriteInputFile(const uint8_t* data, size_t size)
{
    const int fd = open(InputFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        Check(n > 0);
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Every element's children and attributes found again by position and by name: the first of a
// name, none past the ends, and the same through the const and the non-const lookup.
void CheckLookups(const CXNode& root)
{
    std::vector<const CXNode*> todo{&root};
    for (std::size_t visited = 0; !todo.empty() && visited < kLookupLimit; ++visited) {
        const CXNode& node = *todo.back();
        todo.pop_back();
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(node.GetChildCount());
        Check(node.GetChild(-1) == nullptr && node.GetChild(count) == nullptr);
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            CXNode* child = node.GetChild(i);
            Check(child == node.m_elements[static_cast<std::size_t>(i)]);
            CXNode* first = node.FindChild(child->m_strName);
            Check(first != nullptr && first->m_strName == child->m_strName);
            for (std::ptrdiff_t j = 0; node.GetChild(j) != first; ++j)
                Check(node.GetChild(j)->m_strName != child->m_strName);
            todo.push_back(child);
        }
        Check(node.FindChild(node.m_strName.str() + u'\uFFFF') == nullptr || node.m_strName.empty());
        CXNode& mutableNode = const_cast<CXNode&>(node);
        for (std::size_t i = 0; i < node.m_attributes.size(); ++i) {
            const std::u16string& name = node.m_attributes[i]->m_strName;
            const CXAttribute* found = node.FindAttribute(name);
            Check(found == mutableNode.FindAttribute(name));
            std::size_t firstIndex = 0;
            while (node.m_attributes[firstIndex]->m_strName != name)
                ++firstIndex;
            Check(found == node.m_attributes[firstIndex] && firstIndex <= i);
        }
        bool emptyName = false;
        for (const auto& a : node.m_attributes)
            emptyName |= a->m_strName.empty();
        Check(emptyName || node.FindAttribute(u"") == nullptr);
    }
}

std::u16string Dump(const CXDocument& doc)
{
    std::u16string out;
    for (const auto& node : doc.m_nodes) {
        CXWriteOptions plain;
        plain.m_bFormat = false;
        out += node->GetXml(plain);
        out += u'\n';
    }
    return out;
}

// The file loads as its bytes decode and parse in the locale now in force.
void LoadAsFile(const uint8_t* data, size_t size, bool eightBit)
{
    CXParseInfo info;
    int status = -1;
    const auto doc = LoadXmlFile(InputFile(), &info, &status);
    Check((status == kXLoadOk) == (doc != nullptr) && (status == kXLoadOk || status == kXLoadNotParsed));
    const std::u16string text = XmlTextFromBytes(std::span<const uint8_t>(data, size));
    const bool utf16 = size >= 2 && data[0] == 0xFF && data[1] == 0xFE;
    if (eightBit && !utf16) {
        // One character per byte up to the first NUL: what does not convert becomes U+FFFD.
        const size_t end = static_cast<size_t>(std::find(data, data + size, uint8_t(0)) - data);
        Check(text.size() == end);
    }
    if (info.m_errorPos)
        Check(*info.m_errorPos <= text.size());
    CXParseInfo again;
    const auto parsed = ParseDocument(text, &again);
    Check((parsed != nullptr) == (doc != nullptr) && again.m_errorPos == info.m_errorPos &&
          again.m_nErrorCode == info.m_nErrorCode);
    if (!doc)
        return;
    Check(Dump(*doc) == Dump(*parsed));
    if (const CXNode* root = doc->GetDocumentElement())
        CheckLookups(*root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const eightBit = [] {
        for (const char* name : kEightBitLocales)
            if (std::setlocale(LC_CTYPE, name))
                return name;
        return "C";
    }();
    WriteInputFile(data, size);
    Check(std::setlocale(LC_CTYPE, eightBit) != nullptr);
    LoadAsFile(data, size, true);
    Check(std::setlocale(LC_CTYPE, kUtf8Locale) != nullptr);
    LoadAsFile(data, size, false);

    std::vector<char16_t> wide(size / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    Exercise(wide);

    Exercise(std::vector<char16_t>(data, data + size));

    const std::u16string decoded = XmlTextFromBytes(std::span<const uint8_t>(data, size));
    Exercise(std::vector<char16_t>(decoded.begin(), decoded.end()));
    return 0;
}

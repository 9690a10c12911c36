// Parses arbitrary bytes as UTF-16, as one character per byte and through the file decoding,
// then writes back whatever tree came out.
#include "xml/xml_parser.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)utf8;

    std::vector<char16_t> wide(size / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    Exercise(wide);

    Exercise(std::vector<char16_t>(data, data + size));

    const std::u16string decoded = XmlTextFromBytes(std::span<const uint8_t>(data, size));
    Exercise(std::vector<char16_t>(decoded.begin(), decoded.end()));
    return 0;
}

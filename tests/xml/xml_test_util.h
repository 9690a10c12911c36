#pragma once
// Small helpers shared by the XML suites: readable strings for failure messages and a full
// dump of a tree, so two trees compare as one string.
#include "xml/xml.h"

#include <string>

inline std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(c >> shift) & 0xF];
        }
    }
    return out;
}

// Type code, names, attributes, texts and children of every node, depth first.
inline void DumpNode(const CXElement& node, std::u16string& out)
{
    out += u'(';
    out += static_cast<char16_t>(u'0' + node.m_nType);
    if (const auto* pi = dynamic_cast<const CXProcessInfo*>(&node))
        out += u" " + pi->m_strName;
    if (const auto* element = dynamic_cast<const CXNode*>(&node))
        out += u" " + element->m_strName;
    if (const auto* attributed = dynamic_cast<const CXAttrElement*>(&node))
        for (const auto& a : attributed->m_attributes)
            out += u" [" + a->m_strName + u"=" + a->m_strValue + u"]";
    if (const auto* element = dynamic_cast<const CXNode*>(&node)) {
        out += u" '" + element->m_strText + u"'";
        for (const auto& child : element->m_children)
            DumpNode(*child, out);
    }
    if (const auto* comment = dynamic_cast<const CXComment*>(&node))
        out += u" '" + comment->m_strText + u"'";
    if (const auto* cdata = dynamic_cast<const CXCData*>(&node))
        out += u" '" + cdata->m_strText + u"'";
    out += u')';
}

inline std::string Dump(const CXDocument& document)
{
    std::u16string out;
    for (const auto& node : document.m_nodes)
        DumpNode(*node, out);
    return Narrow(out);
}

inline std::string Dump(const CXElement& node)
{
    std::u16string out;
    DumpNode(node, out);
    return Narrow(out);
}

#include "xml/xml.h"

namespace {

void AppendBreak(std::u16string& out, int32_t level)
{
    out += u"\r\n";
    if (level > 0)
        out.append(static_cast<std::size_t>(level), u'\t');
}

} // namespace

std::u16string CXElement::GetXml(CXWriteOptions& options) const
{
    std::u16string out;
    AppendXml(out, options);
    return out;
}

std::u16string CXElement::GetXml() const
{
    CXWriteOptions options;
    return GetXml(options);
}

std::u16string CXElement::GetText(const CXWriteOptions& options) const
{
    std::u16string out;
    AppendText(out, options);
    return out;
}

void CXElement::AppendXml(std::u16string&, CXWriteOptions&) const {}

void CXElement::AppendText(std::u16string&, const CXWriteOptions&) const {}

void CXAttrElement::AppendXml(std::u16string& out, CXWriteOptions& options) const
{
    for (const auto& a : m_attributes) {
        if (options.m_bValuesOnly && a->m_strName != u"Value")
            continue;
        out += u' ';
        out += a->m_strName;
        out += u'=';
        out += options.m_chQuote;
        out += a->m_strValue;
        out += options.m_chQuote;
    }
}

void CXNode::AppendXml(std::u16string& out, CXWriteOptions& options) const
{
    if (options.m_bFormat)
        AppendBreak(out, options.m_nLevel);
    out += u'<';
    out += m_strName;
    CXAttrElement::AppendXml(out, options);
    if (m_children.empty() && m_strText.empty()) {
        out += u"/>";
        return;
    }
    out += u'>';
    const bool indent = options.m_bFormat && !m_children.empty();
    if (indent)
        ++options.m_nLevel;
    for (const auto& child : m_children)
        child->AppendXml(out, options);
    if (!m_strText.empty() && m_strText.front() != u'\r') {
        if (indent)
            AppendBreak(out, options.m_nLevel);
        out += m_strText;
    }
    if (indent) {
        AppendBreak(out, options.m_nLevel - 1);
        --options.m_nLevel;
    }
    out += u"</";
    out += m_strName;
    out += u'>';
}

void CXNode::AppendText(std::u16string& out, const CXWriteOptions& options) const
{
    for (const auto& child : m_children)
        child->AppendText(out, options);
    out += m_strText;
}

void CXProcessInfo::AppendXml(std::u16string& out, CXWriteOptions& options) const
{
    out += u"<?";
    out += m_strName;
    CXAttrElement::AppendXml(out, options);
    out += u"?>";
}

void CXComment::AppendXml(std::u16string& out, CXWriteOptions&) const
{
    out += u"<!--";
    out += m_strText;
    out += u"-->";
}

void CXCData::AppendXml(std::u16string& out, CXWriteOptions&) const
{
    out += u"<![CDATA[";
    out += m_strText;
    out += u"]]>";
}

void CXCData::AppendText(std::u16string& out, const CXWriteOptions&) const { out += m_strText; }

#include "xml/xml_parser.h"

#include <algorithm>

namespace {

bool IsSpace(char16_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

const char16_t* SkipSpace(const CXParseContext& ctx, const char16_t* p)
{
    while (p < ctx.pEnd && IsSpace(*p))
        ++p;
    return p;
}

bool At(const CXParseContext& ctx, const char16_t* p, std::u16string_view opener)
{
    return static_cast<std::size_t>(ctx.pEnd - p) >= opener.size() && std::equal(opener.begin(), opener.end(), p);
}

bool AtIgnoringCase(const CXParseContext& ctx, const char16_t* p, std::u16string_view opener)
{
    if (static_cast<std::size_t>(ctx.pEnd - p) < opener.size())
        return false;
    for (std::size_t i = 0; i < opener.size(); ++i)
        if (AsciiLower(p[i]) != AsciiLower(opener[i]))
            return false;
    return true;
}

// The first occurrence of the delimiter at or after p, or none before the end of the text.
const char16_t* Find(const CXParseContext& ctx, const char16_t* p, std::u16string_view delimiter)
{
    const char16_t* found = std::search(p, ctx.pEnd, delimiter.begin(), delimiter.end());
    return found == ctx.pEnd ? nullptr : found;
}

bool IsBlank(std::u16string_view text)
{
    return std::all_of(text.begin(), text.end(), IsSpace);
}

void Record(CXParseContext& ctx, int32_t code, const char16_t* at, std::u16string message)
{
    CXParseInfo& info = *ctx.pInfo;
    if (info.m_bError)
        return;
    info.m_bError = true;
    info.m_errorPos = static_cast<std::size_t>(at - ctx.pBegin);
    info.m_nErrorCode = code;
    info.m_strErrorMessage = std::move(message);
}

void Attach(CXParseContext& ctx, CXNode* pParent, std::unique_ptr<CXElement> node)
{
    if (pParent != nullptr)
        pParent->AppendChild(std::move(node));
    else
        ctx.pDocument->AppendNode(std::move(node));
}

bool EndsStartTagName(char16_t c)
{
    return c == u' ' || c == u'/' || c == u'>' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Shared by comments and CDATA sections: the text between the delimiters, searched from the
// opener itself so that "<!-->" is a complete, empty comment.
template <class T>
const char16_t* ParseDelimited(CXParseContext& ctx, const char16_t* p, CXNode* pParent, std::u16string_view opener,
                               std::u16string_view closer, std::unique_ptr<T> node)
{
    const char16_t* close = Find(ctx, p, closer);
    if (close == nullptr)
        return nullptr;
    const char16_t* textBegin = std::min(p + opener.size(), close);
    node->m_strText.assign(textBegin, close);
    Attach(ctx, pParent, std::move(node));
    return close + closer.size();
}

const char16_t* ReadEndTag(CXParseContext& ctx, const char16_t* p, const CXNode& element)
{
    const char16_t* nameBegin = SkipSpace(ctx, p + 2);
    const char16_t* q = nameBegin;
    while (q < ctx.pEnd && *q != u' ' && *q != u'>')
        ++q;
    if (q == ctx.pEnd) {
        Record(ctx, kXErrorEndTagAtEnd, nameBegin, u"Element <" + element.m_strName + u"> not closed");
        return nullptr;
    }
    const std::u16string_view tag(nameBegin, static_cast<std::size_t>(q - nameBegin));
    ++q;
    if (tag != element.m_strName) {
        Record(ctx, kXErrorEndTagMismatch, q,
               u"'<" + element.m_strName + u"> ... </" + std::u16string(tag) + u">' is not well-formed.");
        return nullptr;
    }
    return q;
}

const char16_t* ParseContent(CXParseContext& ctx, const char16_t* p, CXNode* element)
{
    while (p != ctx.pEnd) {
        p = ParseElement(ctx, p, element);
        if (p == nullptr)
            return nullptr;
        p = SkipSpace(ctx, p);
        if (At(ctx, p, u"</"))
            return ReadEndTag(ctx, p, *element);
    }
    // An element still open at the end of the text counts as complete.
    return ctx.pEnd;
}

} // namespace

std::unique_ptr<CXDocument> ParseDocument(std::u16string_view text, CXParseInfo* pInfo)
{
    static const char16_t kEmpty[] = u"";
    XmlNodeFactory();
    auto document = std::make_unique<CXDocument>();
    const std::size_t length = std::min(text.size(), text.find(u'\0'));
    const char16_t* begin = text.data() != nullptr ? text.data() : kEmpty;
    CXParseContext ctx{
        .pDocument = document.get(),
        .pBegin = begin,
        .pEnd = begin + length,
        .pInfo = pInfo != nullptr ? pInfo : &document->m_parseInfo,
        .nDepth = 0,
    };
    const char16_t* p = ParseElement(ctx, ctx.pBegin, nullptr);
    if (p == nullptr)
        return nullptr;
    if (ParseMisc(ctx, p, nullptr) == nullptr)
        return nullptr;
    return document;
}

const char16_t* ParseElement(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    p = SkipSpace(ctx, p);
    if (At(ctx, p, u"</"))
        return p;
    if (At(ctx, p, u"<")) {
        bool stopped = false;
        p = ParseMisc(ctx, p, pParent, &stopped);
        if (p == nullptr || stopped)
            return p;
        if (!At(ctx, p, u"<"))
            return nullptr;
        if (At(ctx, p, u"</"))
            return p;
        const char16_t* nameBegin = p + 1;
        const char16_t* nameEnd = std::find_if(nameBegin, ctx.pEnd, EndsStartTagName);
        if (nameEnd == ctx.pEnd || ctx.nDepth >= kXMaxDepth)
            return nullptr;

        auto made = XmlNodeFactory().CreateNode();
        made->m_strName.assign(nameBegin, nameEnd);
        CXNode* element = made.get();
        if (pParent != nullptr)
            pParent->AppendChild(std::move(made));
        else
            ctx.pDocument->SetDocumentElement(std::move(made));

        p = ParseAttributes(ctx, nameEnd, element);
        if (p == nullptr)
            return nullptr;
        if (*p == u'/') {
            if (p + 1 < ctx.pEnd && p[1] == u'>')
                return p + 2;
            Record(ctx, kXErrorUnclosedTag, p + 1, u"Element must be closed.");
            return nullptr;
        }
        ++ctx.nDepth;
        p = ParseContent(ctx, p + 1, element);
        --ctx.nDepth;
        return p;
    }

    // A run of text; an element holds at most one.
    if (pParent != nullptr && !IsBlank(pParent->m_strText))
        return nullptr;
    const char16_t* q = p;
    while (q < ctx.pEnd && !(*q == u'<' && q > p && q[-1] != u'\\'))
        ++q;
    if (pParent != nullptr)
        pParent->m_strText.assign(p, q);
    return q;
}

const char16_t* ParseMisc(CXParseContext& ctx, const char16_t* p, CXNode* pParent, bool* pStopped)
{
    // Below the document element a comment or CDATA section ends the call, so text may follow it.
    const bool stopAfterComment = pParent != nullptr && pParent->m_pParent != nullptr;
    if (pStopped != nullptr)
        *pStopped = false;
    for (;;) {
        bool read = false;
        p = SkipSpace(ctx, p);
        if (At(ctx, p, u"<?")) {
            p = ParseProcessInfo(ctx, p, pParent);
            if (p == nullptr)
                return nullptr;
            read = true;
        }
        p = SkipSpace(ctx, p);
        if (At(ctx, p, u"<!--")) {
            p = ParseComment(ctx, p, pParent);
            if (p == nullptr || stopAfterComment) {
                if (p != nullptr && pStopped != nullptr)
                    *pStopped = true;
                return p;
            }
            read = true;
        }
        p = SkipSpace(ctx, p);
        if (AtIgnoringCase(ctx, p, u"<![CDATA[")) {
            p = ParseCData(ctx, p, pParent);
            if (p == nullptr || stopAfterComment) {
                if (p != nullptr && pStopped != nullptr)
                    *pStopped = true;
                return p;
            }
            read = true;
        }
        if (!read)
            return p;
    }
}

const char16_t* ParseProcessInfo(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    if (!At(ctx, p, u"<?"))
        return nullptr;
    const char16_t* close = Find(ctx, p, u"?>");
    if (close == nullptr)
        return nullptr;
    const char16_t* nameEnd = p + 2;
    while (nameEnd < ctx.pEnd && *nameEnd != u' ' && *nameEnd != u'?' && *nameEnd != u'>')
        ++nameEnd;
    auto made = XmlNodeFactory().CreateProcessInfo();
    made->m_strName.assign(p + 2, nameEnd);
    CXProcessInfo* node = made.get();
    Attach(ctx, pParent, std::move(made));
    // An attribute error here is recorded but does not fail the parse.
    ParseAttributes(ctx, nameEnd, node, close);
    return close + 2;
}

const char16_t* ParseComment(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    if (!At(ctx, p, u"<!--"))
        return nullptr;
    return ParseDelimited(ctx, p, pParent, u"<!--", u"-->", XmlNodeFactory().CreateComment());
}

const char16_t* ParseCData(CXParseContext& ctx, const char16_t* p, CXNode* pParent)
{
    if (!AtIgnoringCase(ctx, p, u"<![CDATA["))
        return nullptr;
    return ParseDelimited(ctx, p, pParent, u"<![CDATA[", u"]]>", XmlNodeFactory().CreateCData());
}

const char16_t* ParseAttributes(CXParseContext& ctx, const char16_t* p, CXAttrElement* pNode, const char16_t* pEndPos)
{
    for (;;) {
        if (p >= ctx.pEnd)
            return nullptr;
        p = SkipSpace(ctx, p);
        if (pEndPos != nullptr) {
            if (p >= pEndPos)
                return p;
        } else if (p < ctx.pEnd && (*p == u'>' || *p == u'/')) {
            return p;
        }
        if (p == ctx.pEnd)
            return nullptr;

        const char16_t* nameBegin = p;
        while (p < ctx.pEnd && *p != u' ' && *p != u'=')
            ++p;
        if (p == ctx.pEnd) {
            Record(ctx, kXErrorAttribute, nameBegin, u"Attribute has error");
            return nullptr;
        }
        const std::u16string_view name(nameBegin, static_cast<std::size_t>(p - nameBegin));

        std::u16string_view value;
        p = SkipSpace(ctx, p);
        if (p < ctx.pEnd && *p == u'=') {
            p = SkipSpace(ctx, p + 1);
            const char16_t* valueBegin = p;
            if (p < ctx.pEnd && (*p == u'"' || *p == u'\'')) {
                const char16_t quote = *p;
                valueBegin = ++p;
                while (p < ctx.pEnd && !(*p == quote && p[-1] != u'\\'))
                    ++p;
                value = std::u16string_view(valueBegin, static_cast<std::size_t>(p - valueBegin));
                if (p < ctx.pEnd)
                    ++p;
            } else {
                while (p < ctx.pEnd && !((*p == u' ' || *p == u'>') && p[-1] != u'\\'))
                    ++p;
                value = std::u16string_view(valueBegin, static_cast<std::size_t>(p - valueBegin));
            }
        }
        pNode->AddAttribute(name, value);
    }
}

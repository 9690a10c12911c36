// The text forms of nodes. Elements are written with a stack of their own (one frame per open
// element), so a tree of any depth is safe; each node is written by its class, as the virtual
// form would be.
#include "xml/xml_internal.h"

#include <vector>

namespace {

// At level zero or below only the line break is written; the test also keeps a negative level from
// becoming a huge tab count.
void AppendBreak(std::u16string& out, int32_t level)
{
    out += u"\r\n";
    if (level > 0)
        out.append(static_cast<std::size_t>(level), u'\t');
}

// With m_bValuesOnly set, only attributes named exactly Value are written. Each one brings its own
// leading space, so callers add no separator.
void AppendAttributes(std::u16string& out, const CXAttrElement& node, const CXWriteOptions& options)
{
    for (const CXAttribute* a : node.m_attributes) {
        if (options.m_bValuesOnly && a->m_strName != u"Value")
            continue;
        out += u' ';
        out += a->m_strName.view();
        out += u'=';
        out += options.m_chQuote;
        out += a->m_strValue.view();
        out += options.m_chQuote;
    }
}

// Everything but an element, none of which has parts of its own to write.
void AppendLeaf(std::u16string& out, const CXElement& node, const CXWriteOptions& options)
{
    switch (CXAccess::Kind(node)) {
    // Only the attributes are written for this kind, with no name or brackets around them.
    case kKindAttrElement:
        AppendAttributes(out, static_cast<const CXAttrElement&>(node), options);
        break;
    case kKindProcessInfo:
    case kKindProlog: {
        const auto& pi = static_cast<const CXProcessInfo&>(node);
        out += u"<?";
        out += pi.m_strName.view();
        AppendAttributes(out, pi, options);
        out += u"?>";
        break;
    }
    case kKindComment:
        out += u"<!--";
        out += static_cast<const CXComment&>(node).m_strText.view();
        out += u"-->";
        break;
    case kKindCData:
        out += u"<![CDATA[";
        out += static_cast<const CXCData&>(node).m_strText.view();
        out += u"]]>";
        break;
    // Other kinds add nothing. Elements do not come this way, because both callers test
    // IsNodeClass first.
    default:
        break;
    }
}

// Puts the level back however the writing ends.
class LevelGuard {
public:
    // The level goes up in open and down in close, so an exception from a growing string or stack
    // in between would otherwise leave the caller's options too deep.
    explicit LevelGuard(CXWriteOptions& options) : m_options(options), m_level(options.m_nLevel) {}
    ~LevelGuard() { m_options.m_nLevel = m_level; }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;

private:
    CXWriteOptions& m_options;
    int32_t m_level;
};

void AppendElement(std::u16string& out, const CXNode& root, CXWriteOptions& options)
{
    struct Frame {
        const CXNode* node;
        const CXChildRef* next;
        const CXChildRef* end;
        // Records whether opening this element raised the level, so that close lowers it exactly
        // when needed.
        bool indent;
    };
    const LevelGuard guard(options);
    std::vector<Frame> stack;
    const auto open = [&](const CXNode& node) {
        if (options.m_bFormat)
            AppendBreak(out, options.m_nLevel);
        out += u'<';
        out += node.m_strName.view();
        AppendAttributes(out, node, options);
        // An element with neither children nor text is finished here and gets no frame, so close
        // never sees it.
        if (node.m_children.empty() && node.m_strText.empty()) {
            out += u"/>";
            return;
        }
        out += u'>';
        // An element with text alone is not indented, which keeps its text and end tag on the line
        // of its start tag.
        const bool indent = options.m_bFormat && !node.m_children.empty();
        if (indent)
            ++options.m_nLevel;
        // This may move the frames, so a reference into the stack must not be used after open
        // returns.
        stack.push_back({&node, node.m_children.begin(), node.m_children.end(), indent});
    };
    const auto close = [&](const Frame& frame) {
        const CXString& text = frame.node->m_strText;
        // An element's own text follows its children. Text that begins with a carriage return is
        // left out, whether or not formatting is on.
        if (!text.empty() && text.front() != u'\r') {
            if (frame.indent)
                AppendBreak(out, options.m_nLevel);
            out += text.view();
        }
        if (frame.indent) {
            // The end tag lines up with the start tag, one level out from the children. Formatted
            // from level 0, a holding an empty b gives a break and the start tag of a, a break,
            // one tab and b, then a break and the end tag of a.
            AppendBreak(out, options.m_nLevel - 1);
            --options.m_nLevel;
        }
        out += u"</";
        out += frame.node->m_strName.view();
        out += u'>';
    };
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            // Copied because pop_back ends the life of the frame that top refers to.
            const Frame done = top;
            stack.pop_back();
            close(done);
            continue;
        }
        // The position moves on before the child is opened, since opening can push a frame and
        // leave top dangling.
        const CXElement& child = *(top.next++)->get();
        if (IsNodeClass(child))
            open(static_cast<const CXNode&>(child));
        else
            AppendLeaf(out, child, options);
    }
}

} // namespace

// The options are not const because the level changes during writing; it is back at its starting
// value on return.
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

// The one place that chooses between the two writers; text is added to what out already holds.
void CXElement::AppendXml(std::u16string& out, CXWriteOptions& options) const
{
    if (IsNodeClass(*this))
        AppendElement(out, static_cast<const CXNode&>(*this), options);
    else
        AppendLeaf(out, *this, options);
}

// An element's inner text: its children's inner texts in order, then its own text.
void CXElement::AppendText(std::u16string& out, const CXWriteOptions&) const
{
    const uint32_t kind = CXAccess::Kind(*this);
    if (kind == kKindCData) {
        out += static_cast<const CXCData&>(*this).m_strText.view();
        return;
    }
    // Kinds other than CDATA and plain elements have no inner text, so comments and processing
    // instructions add nothing.
    if (kind != kKindNode)
        return;
    struct Frame {
        const CXNode* node;
        const CXChildRef* next;
        const CXChildRef* end;
    };
    const auto& root = static_cast<const CXNode&>(*this);
    std::vector<Frame> stack{{&root, root.m_children.begin(), root.m_children.end()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            // Own text comes once all children are done: an element with text x and a child with
            // text y gives yx.
            out += top.node->m_strText.view();
            stack.pop_back();
            continue;
        }
        // Advanced before the push below, which may move the frames and invalidate top.
        const CXElement& child = *(top.next++)->get();
        const uint32_t childKind = CXAccess::Kind(child);
        if (childKind == kKindNode) {
            const auto& element = static_cast<const CXNode&>(child);
            stack.push_back({&element, element.m_children.begin(), element.m_children.end()});
        } else if (childKind == kKindCData) {
            out += static_cast<const CXCData&>(child).m_strText.view();
        }
    }
}

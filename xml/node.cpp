/*
 * Builds, copies, links and destroys the node tree, for nodes from the heap as well as from a
 * document's arena. Copying pairs NewInstance, which makes an empty node of the same class, with
 * CopyFrom, which fills it. Nodes come in as unique_ptr and are released only once a list holds
 * them. Bits in each node tell operator delete whether its memory is its own or the arena's; a
 * node that SetDocumentElement hands out also holds a reference to its arena, recorded in one
 * table that all documents share.
 */
#include "xml/xml_internal.h"

#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

// An element of a parsed document costs its node and one entry in its parent's list: the
// memory a large document takes rests on this size.
static_assert(sizeof(void*) != 8 || sizeof(CXNode) == 64, "a node grew");

namespace {

// Init sets what a class starts with, such as the name and version attribute of a CXProlog, so
// nodes are made through here and not by construction alone.
template <class T>
std::unique_ptr<T> NewInitialised()
{
    auto node = std::make_unique<T>();
    node->Init();
    return node;
}

// Arena nodes handed out of their document, with the arena each keeps alive.
struct EscapedNodes {
    // Guards arenas, since documents used on different threads share this table.
    std::mutex lock;
    std::unordered_map<const CXElement*, CXArena*> arenas;
};

EscapedNodes& Escaped()
{
    static EscapedNodes escaped;
    return escaped;
}

void Escape(CXElement& node, CXArena& arena)
{
    EscapedNodes& escaped = Escaped();
    const std::lock_guard<std::mutex> guard(escaped.lock);
    // The node must not be escaped yet: emplace would keep the old entry while the arena was
    // counted once more. It may throw, so it comes before the reference is counted and the bit
    // set.
    escaped.arenas.emplace(&node, &arena);
    arena.AddRef();
    CXAccess::SetBits(node, CXAccess::Bits(node) | kBitEscaped);
}

// Removes the node's entry and passes its counted reference to the caller, who has to release it.
// Null when there is no entry.
CXArena* TakeEscaped(const CXElement& node)
{
    EscapedNodes& escaped = Escaped();
    const std::lock_guard<std::mutex> guard(escaped.lock);
    const auto it = escaped.arenas.find(&node);
    if (it == escaped.arenas.end())
        return nullptr;
    CXArena* arena = it->second;
    escaped.arenas.erase(it);
    return arena;
}

// The source as a node of the part's class, or std::bad_cast.
template <class T>
const T& SourceAs(const CXElement& source, bool isOfClass)
{
    // The caller works out isOfClass from the source's kind; the static_cast below relies on it.
    if (!isOfClass)
        throw std::bad_cast();
    return static_cast<const T&>(source);
}

} // namespace

// A destroying delete runs in place of the destructor call, so it can read the node's bits first
// and then decide whether there is memory to free.
void CXElement::operator delete(CXElement* node, std::destroying_delete_t)
{
    const uint32_t bits = node->m_nBits;
    if ((bits & kBitArena) == 0) {
        node->~CXElement();
        ::operator delete(node);
        return;
    }
    // Looked up while the node still exists, as its address is the key.
    CXArena* arena = (bits & kBitEscaped) != 0 ? TakeEscaped(*node) : nullptr;
    node->~CXElement();
    // Comes last: the node lies in this arena, and the release may free it.
    if (arena != nullptr)
        arena->Release();
}

std::unique_ptr<CXElement> CXElement::NewInstance() const { return NewInitialised<CXElement>(); }

void CXElement::Init()
{
    m_pParent = nullptr;
    m_pDocument = nullptr;
}

// Parent and document are not copied, so a copy stays where it is in its own tree.
void CXElement::CopyFrom(const CXElement& source) { m_nType = source.m_nType; }

void CXAttrElement::Init()
{
    CXElement::Init();
    m_attributes.clear();
}

void CXAttrElement::CopyFrom(const CXElement& source)
{
    CXElement::CopyFrom(source);
    const auto& from = SourceAs<CXAttrElement>(source, IsAttrClass(CXAccess::Kind(source)));
    if (&from == this)
        return;
    // Gathered in a separate list, so that running out of memory halfway leaves the present
    // attributes as they were.
    CXAttributeList copies;
    for (const CXAttribute* a : from.m_attributes)
        AttributeListAppend(copies, a->m_strName, a->m_strValue);
    m_attributes.clear();
    uintptr_t& mine = CXAccess::Word(m_attributes);
    uintptr_t& theirs = CXAccess::Word(copies);
    // A resident list is about to take a block that was not built in the arena. Noting the edit
    // makes ~CXDocument destroy the nodes one by one instead of dropping them with the arena.
    if ((mine & kStoreResident) != 0 && theirs != 0)
        NoteArenaEdit();
    // The resident mark belongs to this list and not to its contents, so it survives the exchange.
    mine = theirs | (mine & kStoreResident);
    // Emptied so that the destructor of copies does not free the block that has just changed
    // hands.
    theirs = 0;
}

void CXAttrElement::RemoveAllAttributes() { m_attributes.clear(); }

CXAttribute* CXAttrElement::AddAttribute(std::u16string_view name, std::u16string_view value)
{
    return AttributeListAppend(m_attributes, name, value);
}

// Compares names exactly, case included; of duplicates the first is found.
CXAttribute* CXAttrElement::FindAttribute(std::u16string_view name)
{
    for (CXAttribute* a : m_attributes)
        if (a->m_strName == name)
            return a;
    return nullptr;
}

const CXAttribute* CXAttrElement::FindAttribute(std::u16string_view name) const
{
    return const_cast<CXAttrElement*>(this)->FindAttribute(name);
}

CXNode::~CXNode() { ChildListDestroy(m_children); }

std::unique_ptr<CXElement> CXNode::NewInstance() const { return NewInitialised<CXNode>(); }

void CXNode::Init()
{
    CXAttrElement::Init();
    m_strName.clear();
    m_strText.clear();
    ChildListDestroy(m_children);
}

// Children are left out; Clone adds them.
void CXNode::CopyFrom(const CXElement& source)
{
    CXAttrElement::CopyFrom(source);
    const auto& from = SourceAs<CXNode>(source, CXAccess::Kind(source) == kKindNode);
    m_strName = from.m_strName;
    m_strText = from.m_strText;
}

std::unique_ptr<CXNode> CXNode::CreateElement(std::u16string_view name, std::u16string_view text) const
{
    std::unique_ptr<CXElement> made = NewInstance();
    // Checked because the static_cast below is valid only for an element.
    if (!made || CXAccess::Kind(*made) != kKindNode)
        throw std::bad_cast();
    std::unique_ptr<CXNode> result(static_cast<CXNode*>(made.release()));
    result->m_strName = name;
    result->m_strText = text;
    return result;
}

// Copies level by level with a stack of its own, so any depth is safe.
std::unique_ptr<CXNode> CXNode::Clone() const
{
    const auto shallowElement = [](const CXNode& from) {
        std::unique_ptr<CXNode> copy = from.CreateElement({}, {});
        copy->CopyFrom(from);
        // Room for the exact number of children, known in advance, spares the list from growing
        // during the appends.
        ChildListReserve(copy->m_children, from.m_children.size());
        return copy;
    };
    std::unique_ptr<CXNode> root = shallowElement(*this);
    struct Frame {
        const CXChildRef* next;
        const CXChildRef* end;
        CXNode* to;
    };
    // Each frame is a place in a source list and the copy its children go to. A child element's
    // frame lies on top, so its subtree is finished before its next sibling: for a holding b and
    // d, with c inside b, the order is b, c, d.
    std::vector<Frame> stack{{m_children.begin(), m_children.end(), root.get()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        // Advanced now, because the push_back below may move the stack and leave top dangling.
        const CXElement& child = *(top.next++)->get();
        CXNode* to = top.to;
        if (const CXNode* element = AsElement(&child)) {
            CXNode* copy = static_cast<CXNode*>(to->AppendChild(shallowElement(*element)));
            stack.push_back({element->m_children.begin(), element->m_children.end(), copy});
        } else {
            std::unique_ptr<CXElement> shallow = child.NewInstance();
            shallow->CopyFrom(child);
            to->AppendChild(std::move(shallow));
        }
    }
    return root;
}

CXElement* CXNode::AppendChild(std::unique_ptr<CXElement> node)
{
    if (!node)
        return nullptr;
    CXElement* child = node.get();
    // If the append throws, node still owns the child and frees it; only after it succeeds is
    // ownership given up.
    ChildListAppend(m_children, child);
    node.release();
    child->m_pParent = this;
    return child;
}

// Null also when the node is not an element, although it has then been appended all the same.
CXNode* CXNode::AppendChildNode(std::unique_ptr<CXElement> node) { return AsElement(AppendChild(std::move(node))); }

// Searches direct children only and gives the first match.
CXNode* CXNode::FindChild(std::u16string_view name) const
{
    for (CXNode* element : m_elements)
        if (element->m_strName == name)
            return element;
    return nullptr;
}

// The index counts elements only: with a comment, a and b as children, index 1 is b.
CXNode* CXNode::GetChild(std::ptrdiff_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_elements.size())
        return nullptr;
    return m_elements[static_cast<std::size_t>(index)];
}

std::unique_ptr<CXElement> CXProcessInfo::NewInstance() const { return NewInitialised<CXProcessInfo>(); }

void CXProcessInfo::Init()
{
    CXAttrElement::Init();
    m_strName.clear();
}

void CXProcessInfo::CopyFrom(const CXElement& source)
{
    CXAttrElement::CopyFrom(source);
    // A prolog is a processing instruction too, so both kinds are accepted.
    const uint32_t kind = CXAccess::Kind(source);
    m_strName = SourceAs<CXProcessInfo>(source, kind == kKindProcessInfo || kind == kKindProlog).m_strName;
}

std::unique_ptr<CXElement> CXProlog::NewInstance() const { return NewInitialised<CXProlog>(); }

void CXProlog::Init()
{
    // Clears the attributes first, so a repeated Init does not leave two versions.
    CXProcessInfo::Init();
    m_strName = u"xml";
    AddAttribute(u"version", u"1.0");
}

std::unique_ptr<CXElement> CXComment::NewInstance() const { return NewInitialised<CXComment>(); }

void CXComment::Init()
{
    CXElement::Init();
    m_strText.clear();
}

void CXComment::CopyFrom(const CXElement& source)
{
    CXElement::CopyFrom(source);
    m_strText = SourceAs<CXComment>(source, CXAccess::Kind(source) == kKindComment).m_strText;
}

std::unique_ptr<CXElement> CXCData::NewInstance() const { return NewInitialised<CXCData>(); }

void CXCData::Init()
{
    CXElement::Init();
    m_strText.clear();
}

void CXCData::CopyFrom(const CXElement& source)
{
    CXElement::CopyFrom(source);
    m_strText = SourceAs<CXCData>(source, CXAccess::Kind(source) == kKindCData).m_strText;
}

namespace {

// An escaped node does not count as the document's: its reference to the arena is given back only
// when it is deleted itself.
bool IsOwnArenaNode(const CXElement& node)
{
    const uint32_t bits = CXAccess::Bits(node);
    return (bits & kBitArena) != 0 && (bits & kBitEscaped) == 0;
}

} // namespace

// A parsed document nobody changed since goes with its arena: only the top-level nodes that
// are not the arena's are destroyed one by one.
CXDocument::~CXDocument()
{
    // An unchanged edit count means no node has picked up memory outside the arena, so skipping
    // the destructors loses nothing.
    if (m_pArena != nullptr && ArenaEditCount() == m_nEditStamp) {
        if (m_bForeignNodes)
            for (const CXChildRef& ref : m_nodes)
                if (!IsOwnArenaNode(*ref))
                    delete ref.get();
        // Drops the list without deleting its nodes, as the foreign ones are already gone and the
        // others go with the arena.
        ChildListForget(m_nodes);
    } else {
        ChildListDestroy(m_nodes);
    }
    // After the lists are dealt with, since the nodes lie in the arena. A node handed out earlier
    // still keeps it alive.
    if (m_pArena != nullptr)
        m_pArena->Release();
}

CXElement* CXDocument::AppendNode(std::unique_ptr<CXElement> node)
{
    if (!node)
        return nullptr;
    CXElement* added = node.get();
    ChildListAppend(m_nodes, added);
    node.release();
    added->m_pDocument = this;
    // Once set, the flag stays set; it spares the destructor a walk through the nodes when all are
    // the arena's.
    m_bForeignNodes = m_bForeignNodes || !IsOwnArenaNode(*added);
    return added;
}

std::unique_ptr<CXNode> CXDocument::SetDocumentElement(std::unique_ptr<CXNode> element)
{
    if (!element)
        return nullptr;
    // Finds the first element among the top-level nodes, so a prolog or comments in front of it
    // keep their places.
    std::size_t index = 0;
    while (index < m_nodes.size() && AsElement(m_nodes[index].get()) == nullptr)
        ++index;
    if (index == m_nodes.size()) {
        AppendNode(std::move(element));
        return nullptr;
    }
    auto* old = static_cast<CXNode*>(m_nodes[index].get());
    // The caller passed the node the list already holds. It is released here, or element would
    // delete it under the list.
    if (old == element.get()) {
        element.release()->m_pDocument = this;
        return nullptr;
    }
    // A node of this document's arena keeps the arena alive once it is the caller's.
    if (IsOwnArenaNode(*old) && m_pArena != nullptr)
        Escape(*old, *m_pArena);
    m_bForeignNodes = m_bForeignNodes || !IsOwnArenaNode(*element);
    element->m_pDocument = this;
    ChildListReplaceElement(m_nodes, index, element.release());
    // Detached before it is returned; from here on the caller owns the old element.
    old->m_pDocument = nullptr;
    return std::unique_ptr<CXNode>(old);
}

CXNode* CXDocument::GetDocumentElement() const
{
    for (const CXChildRef& ref : m_nodes)
        if (CXNode* element = AsElement(ref.get()))
            return element;
    return nullptr;
}

std::unique_ptr<CXNode> CXNodeFactory::CreateNode() const { return NewInitialised<CXNode>(); }
std::unique_ptr<CXProcessInfo> CXNodeFactory::CreateProcessInfo() const { return NewInitialised<CXProcessInfo>(); }
std::unique_ptr<CXProlog> CXNodeFactory::CreateProlog() const { return NewInitialised<CXProlog>(); }
std::unique_ptr<CXComment> CXNodeFactory::CreateComment() const { return NewInitialised<CXComment>(); }
std::unique_ptr<CXCData> CXNodeFactory::CreateCData() const { return NewInitialised<CXCData>(); }

CXNodeFactory& XmlNodeFactory()
{
    static CXNodeFactory factory;
    return factory;
}

std::unique_ptr<CXNode> MakeNode(std::u16string_view name, std::u16string_view text)
{
    auto node = XmlNodeFactory().CreateNode();
    node->m_strName = name;
    node->m_strText = text;
    return node;
}

std::unique_ptr<CXProcessInfo> MakeProcessInfo(std::u16string_view name)
{
    auto node = XmlNodeFactory().CreateProcessInfo();
    node->m_strName = name;
    return node;
}

std::unique_ptr<CXComment> MakeComment(std::u16string_view text)
{
    auto node = XmlNodeFactory().CreateComment();
    node->m_strText = text;
    return node;
}

std::unique_ptr<CXCData> MakeCData(std::u16string_view text)
{
    auto node = XmlNodeFactory().CreateCData();
    node->m_strText = text;
    return node;
}

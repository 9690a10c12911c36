#pragma once
// The XML document model: nodes owned by their parent element or by the document, the
// process-wide node factory, and the two option records of the parser and the serializer.
//
// A parsed document keeps its nodes, texts and lists in an arena of its own, so parsing costs
// few allocations and destroying it costs none per node. Nodes made in code live on the heap.
// Both kinds mix freely: a node handed out by SetDocumentElement keeps its arena alive.
#include "xml/xml_lists.h"
#include "xml/xml_string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

class CXNode;
class CXDocument;

namespace xml_detail {
// A node's real class, set by its constructor and never changed; m_nType is a field callers
// may change, so the library selects by this code.
enum : uint32_t {
    kKindElement = 0,
    kKindNode = 1,
    kKindProlog = 2,
    kKindProcessInfo = 3,
    kKindComment = 4,
    kKindCData = 5,
    kKindAttrElement = 6,
};
} // namespace xml_detail

// Type codes kept in every node's m_nType; code 1 (an element) is the one users select by.
enum : int32_t {
    kXTypeElement = 0,
    kXTypeNode = 1,
    kXTypeProlog = 2,
    kXTypeProcessInfo = 3,
    kXTypeComment = 4,
    kXTypeCData = 5,
};

// Filled by the parser; only the first error is recorded.
struct CXParseInfo {
    bool m_bError = false;
    // Index of the offending character, in UTF-16 code units from the start of the parsed text.
    std::optional<std::size_t> m_errorPos;
    int32_t m_nErrorCode = 0;
    std::u16string m_strErrorMessage;
};

// Read by GetXml; the serializer raises and lowers m_nLevel while it writes and restores it.
struct CXWriteOptions {
    bool m_bFormat = true;
    // Would select entity references on output; no translation is offered, so it has no effect.
    bool m_bEntities = true;
    char16_t m_chQuote = u'"';
    int32_t m_nLevel = 0;
    bool m_bValuesOnly = false;
};

class CXElement {
public:
    CXElement() = default;
    CXElement(const CXElement&) = delete;
    CXElement& operator=(const CXElement&) = delete;
    virtual ~CXElement() = default;

    // Every delete of a node comes here: a heap node is freed, a node of a parsed document only
    // destroyed (its arena frees the memory).
    static void operator delete(CXElement* node, std::destroying_delete_t);

    // A new empty node of the receiver's class.
    virtual std::unique_ptr<CXElement> NewInstance() const;
    // Meant for new nodes: clears the links (and, in derived classes, the content).
    virtual void Init();
    // Copies the node's own content, never its children or links. Each class's part takes the
    // source as its own class and throws std::bad_cast, after the base parts, if it is not.
    virtual void CopyFrom(const CXElement& source);
    virtual void RemoveAllAttributes() {}

    // The text forms; both walk the tree with a stack of their own, so any depth is safe.
    std::u16string GetXml(CXWriteOptions& options) const;
    std::u16string GetXml() const;
    std::u16string GetText(const CXWriteOptions& options = {}) const;
    // The same, appended to out.
    void AppendXml(std::u16string& out, CXWriteOptions& options) const;
    void AppendText(std::u16string& out, const CXWriteOptions& options = {}) const;

    CXNode* m_pParent = nullptr;
    int32_t m_nType = kXTypeElement;

private:
    friend struct CXAccess;
    // The node's real class and where it lives; fills the gap after m_nType.
    uint32_t m_nBits = xml_detail::kKindElement;

public:
    CXDocument* m_pDocument = nullptr;

protected:
    CXElement(int32_t type, uint32_t kind) noexcept : m_nType(type), m_nBits(kind) {}
};

class CXAttrElement : public CXElement {
public:
    CXAttrElement() noexcept : CXElement(kXTypeElement, xml_detail::kKindAttrElement) {}

    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void RemoveAllAttributes() override;

    // Appends a copy of both strings; an attribute of the same name may already exist.
    CXAttribute* AddAttribute(std::u16string_view name, std::u16string_view value);
    // The first attribute of that exact name, or none.
    CXAttribute* FindAttribute(std::u16string_view name);
    const CXAttribute* FindAttribute(std::u16string_view name) const;

    CXAttributeList m_attributes;

protected:
    CXAttrElement(int32_t type, uint32_t kind) noexcept : CXElement(type, kind) {}
};

class CXNode : public CXAttrElement {
public:
    CXNode() noexcept : CXAttrElement(kXTypeNode, xml_detail::kKindNode) {}
    ~CXNode() override;

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;

    // A new unattached element of the receiver's class with that name and text.
    virtual std::unique_ptr<CXNode> CreateElement(std::u16string_view name, std::u16string_view text) const;
    // Deep copy of the element and all its children, without parent or document.
    virtual std::unique_ptr<CXNode> Clone() const;

    // Takes ownership; returns the node (none for a null node).
    CXElement* AppendChild(std::unique_ptr<CXElement> node);
    // The same, returning the node as an element, or none when it is not one.
    CXNode* AppendChildNode(std::unique_ptr<CXElement> node);

    // The first element child of that exact name, or none.
    CXNode* FindChild(std::u16string_view name) const;
    // The element child at that position, or none for an index outside 0 .. count - 1.
    CXNode* GetChild(std::ptrdiff_t index) const;
    std::size_t GetChildCount() const { return m_elements.size(); }

    CXString m_strName;
    CXString m_strText;
    // Two views of one word: all children, and the element children among them.
    union {
        CXChildList m_children{};
        CXElementList m_elements;
    };
};

class CXProcessInfo : public CXAttrElement {
public:
    CXProcessInfo() noexcept : CXAttrElement(kXTypeProcessInfo, xml_detail::kKindProcessInfo) {}

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;

    CXString m_strName;

protected:
    CXProcessInfo(int32_t type, uint32_t kind) noexcept : CXAttrElement(type, kind) {}
};

// The XML declaration; a new one reads <?xml version="1.0"?>.
class CXProlog : public CXProcessInfo {
public:
    CXProlog() noexcept : CXProcessInfo(kXTypeProlog, xml_detail::kKindProlog) {}

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
};

class CXComment : public CXElement {
public:
    CXComment() noexcept : CXElement(kXTypeComment, xml_detail::kKindComment) {}

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;

    CXString m_strText;
};

class CXCData : public CXElement {
public:
    CXCData() noexcept : CXElement(kXTypeCData, xml_detail::kKindCData) {}

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;

    CXString m_strText;
};

class CXDocument {
public:
    CXDocument() = default;
    CXDocument(const CXDocument&) = delete;
    CXDocument& operator=(const CXDocument&) = delete;
    virtual ~CXDocument();

    // Takes ownership of a top-level node; returns it (none for a null node).
    CXElement* AppendNode(std::unique_ptr<CXElement> node);
    // Makes the element the document element. A different element already in place is
    // replaced in its position and handed back. Passing the element the document already
    // holds only refreshes its link; the document keeps its single ownership of it.
    std::unique_ptr<CXNode> SetDocumentElement(std::unique_ptr<CXNode> element);
    // The first top-level element, or none.
    CXNode* GetDocumentElement() const;

    CXParseInfo m_parseInfo;
    CXWriteOptions m_writeOptions;
    CXChildList m_nodes;

private:
    friend struct CXAccess;
    // The arena of a parsed document (one reference), and the edit count when it was made.
    class CXArena* m_pArena = nullptr;
    uint64_t m_nEditStamp = 0;
    // A caller gave it a top-level node of its own.
    bool m_bForeignNodes = false;
};

class CXNodeFactory {
public:
    virtual ~CXNodeFactory() = default;
    virtual std::unique_ptr<CXNode> CreateNode() const;
    virtual std::unique_ptr<CXProcessInfo> CreateProcessInfo() const;
    virtual std::unique_ptr<CXProlog> CreateProlog() const;
    virtual std::unique_ptr<CXComment> CreateComment() const;
    virtual std::unique_ptr<CXCData> CreateCData() const;
};

// The process-wide factory, created on first use and kept until the process ends.
CXNodeFactory& XmlNodeFactory();

// Creation helpers: a node from the factory, then filled.
std::unique_ptr<CXNode> MakeNode(std::u16string_view name, std::u16string_view text = {});
std::unique_ptr<CXProcessInfo> MakeProcessInfo(std::u16string_view name);
std::unique_ptr<CXComment> MakeComment(std::u16string_view text);
std::unique_ptr<CXCData> MakeCData(std::u16string_view text);

// The list blocks, shared by the inline readers below and the library.
namespace xml_detail {

struct ChildBlock {
    uint32_t count;
    uint32_t capacity;
    uint32_t elementCount;
    uint32_t elementCapacity;
    // The element children, or none while they are all the children (or there are none).
    CXNode** elements;
};

constexpr uintptr_t kListTags = 3;

inline const ChildBlock* BlockOf(uintptr_t bits) noexcept { return reinterpret_cast<const ChildBlock*>(bits & ~kListTags); }

inline const CXChildRef* ItemsOf(const ChildBlock* block) noexcept
{
    return reinterpret_cast<const CXChildRef*>(reinterpret_cast<const char*>(block) + sizeof(ChildBlock));
}

} // namespace xml_detail

inline CXChildList::size_type CXChildList::size() const noexcept
{
    const auto* block = xml_detail::BlockOf(m_bits);
    return block != nullptr ? block->count : 0;
}

inline const CXChildRef* CXChildList::begin() const noexcept
{
    const auto* block = xml_detail::BlockOf(m_bits);
    return block != nullptr ? xml_detail::ItemsOf(block) : nullptr;
}

inline CXElementList::size_type CXElementList::size() const noexcept
{
    const auto* block = xml_detail::BlockOf(m_bits);
    return block != nullptr ? block->elementCount : 0;
}

inline CXElementList::const_iterator CXElementList::begin() const noexcept
{
    const auto* block = xml_detail::BlockOf(m_bits);
    if (block == nullptr)
        return const_iterator();
    return const_iterator(xml_detail::ItemsOf(block), block->elements, 0);
}

inline CXNode* CXElementList::const_iterator::operator*() const noexcept
{
    if (m_pElements != nullptr)
        return m_pElements[m_index];
    return static_cast<CXNode*>(m_pChildren[m_index].get());
}

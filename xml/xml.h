#pragma once
// The XML document model: nodes owned by their parent element or by the document, the
// process-wide node factory, and the two option records of the parser and the serializer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CXNode;
class CXDocument;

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

struct CXAttribute {
    std::u16string m_strName;
    std::u16string m_strValue;
};

class CXElement {
public:
    CXElement() = default;
    CXElement(const CXElement&) = delete;
    CXElement& operator=(const CXElement&) = delete;
    virtual ~CXElement() = default;

    // A new empty node of the receiver's class.
    virtual std::unique_ptr<CXElement> NewInstance() const;
    // Meant for new nodes: clears the links (and, in derived classes, the content).
    virtual void Init();
    // Copies the node's own content, never its children or links. Each class's part takes the
    // source as its own class and throws std::bad_cast, after the base parts, if it is not.
    virtual void CopyFrom(const CXElement& source);
    virtual void RemoveAllAttributes() {}

    std::u16string GetXml(CXWriteOptions& options) const;
    std::u16string GetXml() const;
    std::u16string GetText(const CXWriteOptions& options = {}) const;

    // Appending forms behind GetXml and GetText, so a deep tree is written without copying
    // every subtree's text once per level.
    virtual void AppendXml(std::u16string& out, CXWriteOptions& options) const;
    virtual void AppendText(std::u16string& out, const CXWriteOptions& options) const;

    CXNode* m_pParent = nullptr;
    int32_t m_nType = kXTypeElement;
    CXDocument* m_pDocument = nullptr;
};

class CXAttrElement : public CXElement {
public:
    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void RemoveAllAttributes() override;
    void AppendXml(std::u16string& out, CXWriteOptions& options) const override;

    // Appends a copy of both strings; an attribute of the same name may already exist.
    CXAttribute* AddAttribute(std::u16string_view name, std::u16string_view value);
    // The first attribute of that exact name, or none.
    CXAttribute* FindAttribute(std::u16string_view name);
    const CXAttribute* FindAttribute(std::u16string_view name) const;

    std::vector<std::unique_ptr<CXAttribute>> m_attributes;
};

class CXNode : public CXAttrElement {
public:
    CXNode() { m_nType = kXTypeNode; }
    ~CXNode() override;

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void AppendXml(std::u16string& out, CXWriteOptions& options) const override;
    void AppendText(std::u16string& out, const CXWriteOptions& options) const override;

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

    std::u16string m_strName;
    std::u16string m_strText;
    std::vector<CXNode*> m_elements;
    std::vector<std::unique_ptr<CXElement>> m_children;
};

class CXProcessInfo : public CXAttrElement {
public:
    CXProcessInfo() { m_nType = kXTypeProcessInfo; }

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void AppendXml(std::u16string& out, CXWriteOptions& options) const override;

    std::u16string m_strName;
};

// The XML declaration; a new one reads <?xml version="1.0"?>.
class CXProlog : public CXProcessInfo {
public:
    CXProlog() { m_nType = kXTypeProlog; }

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
};

class CXComment : public CXElement {
public:
    CXComment() { m_nType = kXTypeComment; }

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void AppendXml(std::u16string& out, CXWriteOptions& options) const override;

    std::u16string m_strText;
};

class CXCData : public CXElement {
public:
    CXCData() { m_nType = kXTypeCData; }

    std::unique_ptr<CXElement> NewInstance() const override;
    void Init() override;
    void CopyFrom(const CXElement& source) override;
    void AppendXml(std::u16string& out, CXWriteOptions& options) const override;
    void AppendText(std::u16string& out, const CXWriteOptions& options) const override;

    std::u16string m_strText;
};

class CXDocument {
public:
    CXDocument() = default;
    CXDocument(const CXDocument&) = delete;
    CXDocument& operator=(const CXDocument&) = delete;
    virtual ~CXDocument() = default;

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
    std::vector<std::unique_ptr<CXElement>> m_nodes;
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

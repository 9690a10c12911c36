#include "xml/xml.h"

#include <algorithm>
#include <typeinfo>

namespace {

// Selection by type code, guarded so a plain node that copied code 1 is never taken for an element.
CXNode* AsElement(CXElement* node)
{
    if (node == nullptr || node->m_nType != kXTypeNode)
        return nullptr;
    return dynamic_cast<CXNode*>(node);
}

template <class T>
std::unique_ptr<T> NewInitialised()
{
    auto node = std::make_unique<T>();
    node->Init();
    return node;
}

} // namespace

std::unique_ptr<CXElement> CXElement::NewInstance() const { return NewInitialised<CXElement>(); }

void CXElement::Init()
{
    m_pParent = nullptr;
    m_pDocument = nullptr;
}

void CXElement::CopyFrom(const CXElement& source) { m_nType = source.m_nType; }

void CXAttrElement::Init()
{
    CXElement::Init();
    m_attributes.clear();
}

void CXAttrElement::CopyFrom(const CXElement& source)
{
    CXElement::CopyFrom(source);
    const auto& from = dynamic_cast<const CXAttrElement&>(source);
    if (&from == this)
        return;
    std::vector<std::unique_ptr<CXAttribute>> copies;
    copies.reserve(from.m_attributes.size());
    for (const auto& a : from.m_attributes)
        copies.push_back(std::make_unique<CXAttribute>(*a));
    m_attributes = std::move(copies);
}

void CXAttrElement::RemoveAllAttributes() { m_attributes.clear(); }

CXAttribute* CXAttrElement::AddAttribute(std::u16string_view name, std::u16string_view value)
{
    m_attributes.push_back(std::make_unique<CXAttribute>(CXAttribute{std::u16string(name), std::u16string(value)}));
    return m_attributes.back().get();
}

CXAttribute* CXAttrElement::FindAttribute(std::u16string_view name)
{
    for (auto& a : m_attributes)
        if (a->m_strName == name)
            return a.get();
    return nullptr;
}

const CXAttribute* CXAttrElement::FindAttribute(std::u16string_view name) const
{
    return const_cast<CXAttrElement*>(this)->FindAttribute(name);
}

// Children are taken apart with an explicit stack, so destroying a very deep tree cannot
// exhaust the call stack.
CXNode::~CXNode()
{
    std::vector<std::unique_ptr<CXElement>> pending = std::move(m_children);
    m_elements.clear();
    while (!pending.empty()) {
        std::unique_ptr<CXElement> node = std::move(pending.back());
        pending.pop_back();
        if (auto* element = dynamic_cast<CXNode*>(node.get())) {
            for (auto& child : element->m_children)
                pending.push_back(std::move(child));
            element->m_children.clear();
            element->m_elements.clear();
        }
    }
}

std::unique_ptr<CXElement> CXNode::NewInstance() const { return NewInitialised<CXNode>(); }

void CXNode::Init()
{
    CXAttrElement::Init();
    m_strName.clear();
    m_strText.clear();
    m_elements.clear();
    m_children.clear();
}

void CXNode::CopyFrom(const CXElement& source)
{
    CXAttrElement::CopyFrom(source);
    const auto& from = dynamic_cast<const CXNode&>(source);
    m_strName = from.m_strName;
    m_strText = from.m_strText;
}

std::unique_ptr<CXNode> CXNode::CreateElement(std::u16string_view name, std::u16string_view text) const
{
    std::unique_ptr<CXElement> made = NewInstance();
    auto* node = dynamic_cast<CXNode*>(made.get());
    if (node == nullptr)
        throw std::bad_cast();
    made.release();
    std::unique_ptr<CXNode> result(node);
    result->m_strName = name;
    result->m_strText = text;
    return result;
}

std::unique_ptr<CXNode> CXNode::Clone() const
{
    std::unique_ptr<CXNode> copy = CreateElement({}, {});
    copy->CopyFrom(*this);
    for (const auto& child : m_children) {
        if (const CXNode* element = AsElement(child.get())) {
            copy->AppendChild(element->Clone());
        } else {
            std::unique_ptr<CXElement> shallow = child->NewInstance();
            shallow->CopyFrom(*child);
            copy->AppendChild(std::move(shallow));
        }
    }
    return copy;
}

CXElement* CXNode::AppendChild(std::unique_ptr<CXElement> node)
{
    if (!node)
        return nullptr;
    CXElement* child = node.get();
    child->m_pParent = this;
    m_children.push_back(std::move(node));
    if (CXNode* element = AsElement(child))
        m_elements.push_back(element);
    return child;
}

CXNode* CXNode::AppendChildNode(std::unique_ptr<CXElement> node) { return AsElement(AppendChild(std::move(node))); }

CXNode* CXNode::FindChild(std::u16string_view name) const
{
    for (CXNode* element : m_elements)
        if (element->m_strName == name)
            return element;
    return nullptr;
}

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
    m_strName = dynamic_cast<const CXProcessInfo&>(source).m_strName;
}

std::unique_ptr<CXElement> CXProlog::NewInstance() const { return NewInitialised<CXProlog>(); }

void CXProlog::Init()
{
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
    m_strText = dynamic_cast<const CXComment&>(source).m_strText;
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
    m_strText = dynamic_cast<const CXCData&>(source).m_strText;
}

CXElement* CXDocument::AppendNode(std::unique_ptr<CXElement> node)
{
    if (!node)
        return nullptr;
    node->m_pDocument = this;
    m_nodes.push_back(std::move(node));
    return m_nodes.back().get();
}

std::unique_ptr<CXNode> CXDocument::SetDocumentElement(std::unique_ptr<CXNode> element)
{
    if (!element)
        return nullptr;
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(),
                           [](const std::unique_ptr<CXElement>& n) { return AsElement(n.get()) != nullptr; });
    if (it == m_nodes.end()) {
        AppendNode(std::move(element));
        return nullptr;
    }
    if (it->get() == element.get()) {
        element.release()->m_pDocument = this;
        return nullptr;
    }
    element->m_pDocument = this;
    std::unique_ptr<CXElement> old = std::move(*it);
    *it = std::move(element);
    old->m_pDocument = nullptr;
    return std::unique_ptr<CXNode>(static_cast<CXNode*>(old.release()));
}

CXNode* CXDocument::GetDocumentElement() const
{
    for (const auto& n : m_nodes)
        if (CXNode* element = AsElement(n.get()))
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

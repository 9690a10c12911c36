#pragma once
// The lists of the document model, one word each. They read like the standard containers they
// stand for (size, indexing, iteration) and are changed only through the model's operations
// (AppendChild, AddAttribute, ...), so a node cannot leave its owner behind the library's back.
//
// CXChildList: owned nodes in order (an element's children, a document's top-level nodes).
// CXElementList: the element children of the same list, in order; it reads the same block as
// the CXChildList beside it, and shares its array while every child is an element.
// CXAttributeList: owned attributes in order; an attribute keeps its address while more are added.
#include "xml/xml_string.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

class CXElement;
class CXNode;

struct CXAttribute {
    CXString m_strName;
    CXString m_strValue;
};

// One entry of a CXChildList: reads like the std::unique_ptr that owns the node.
class CXChildRef {
public:
    CXElement* get() const noexcept { return m_pNode; }
    CXElement& operator*() const noexcept { return *m_pNode; }
    CXElement* operator->() const noexcept { return m_pNode; }
    explicit operator bool() const noexcept { return m_pNode != nullptr; }
    friend bool operator==(const CXChildRef& a, std::nullptr_t) noexcept { return a.m_pNode == nullptr; }

private:
    friend struct CXAccess;
    CXChildRef() noexcept = default;
    CXElement* m_pNode;
};

class CXChildList {
public:
    using value_type = CXChildRef;
    using size_type = std::size_t;
    using const_iterator = const CXChildRef*;
    using iterator = const CXChildRef*;

    CXChildList() noexcept = default;
    CXChildList(const CXChildList&) = delete;
    CXChildList& operator=(const CXChildList&) = delete;

    size_type size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    const CXChildRef& operator[](size_type i) const noexcept { return begin()[i]; }
    const CXChildRef& front() const noexcept { return begin()[0]; }
    const CXChildRef& back() const noexcept { return begin()[size() - 1]; }
    const CXChildRef* begin() const noexcept;
    const CXChildRef* end() const noexcept { return begin() + size(); }

private:
    friend struct CXAccess;
    uintptr_t m_bits = 0;
};

class CXElementList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CXNode*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CXNode*;

        const_iterator() = default;
        CXNode* operator*() const noexcept;
        CXNode* operator[](difference_type n) const noexcept { return *(*this + n); }
        const_iterator& operator++() noexcept { ++m_index; return *this; }
        const_iterator operator++(int) noexcept { const_iterator old = *this; ++m_index; return old; }
        const_iterator& operator--() noexcept { --m_index; return *this; }
        const_iterator operator--(int) noexcept { const_iterator old = *this; --m_index; return old; }
        const_iterator& operator+=(difference_type n) noexcept { m_index += n; return *this; }
        const_iterator& operator-=(difference_type n) noexcept { m_index -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) noexcept { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) noexcept { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept { return a.m_index - b.m_index; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.m_index <=> b.m_index; }

    private:
        friend class CXElementList;
        const_iterator(const CXChildRef* children, CXNode* const* elements, difference_type index) noexcept
            : m_pChildren(children), m_pElements(elements), m_index(index)
        {
        }
        const CXChildRef* m_pChildren = nullptr;
        CXNode* const* m_pElements = nullptr;
        difference_type m_index = 0;
    };
    using value_type = CXNode*;
    using size_type = std::size_t;
    using iterator = const_iterator;

    CXElementList(const CXElementList&) = delete;
    CXElementList& operator=(const CXElementList&) = delete;

    size_type size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    CXNode* operator[](size_type i) const noexcept { return begin()[static_cast<std::ptrdiff_t>(i)]; }
    CXNode* front() const noexcept { return (*this)[0]; }
    CXNode* back() const noexcept { return (*this)[size() - 1]; }
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept { return begin() + static_cast<std::ptrdiff_t>(size()); }

private:
    friend class CXNode;
    friend struct CXAccess;
    CXElementList() noexcept = default;
    // Never written: the word of the CXChildList it is paired with.
    uintptr_t m_bits;
};

class CXAttributeList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CXAttribute*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CXAttribute*;

        const_iterator() = default;
        CXAttribute* operator*() const noexcept;
        const_iterator& operator++() noexcept;
        const_iterator operator++(int) noexcept { const_iterator old = *this; ++*this; return old; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept
        {
            return a.m_pChunk == b.m_pChunk && a.m_index == b.m_index;
        }

    private:
        friend class CXAttributeList;
        const_iterator(const void* chunk, uint32_t index) noexcept : m_pChunk(chunk), m_index(index) {}
        const void* m_pChunk = nullptr;
        uint32_t m_index = 0;
    };
    using value_type = CXAttribute*;
    using size_type = std::size_t;
    using iterator = const_iterator;

    CXAttributeList() noexcept = default;
    CXAttributeList(const CXAttributeList&) = delete;
    CXAttributeList& operator=(const CXAttributeList&) = delete;
    ~CXAttributeList() { clear(); }

    size_type size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    CXAttribute* operator[](size_type i) const noexcept;
    CXAttribute* front() const noexcept { return (*this)[0]; }
    CXAttribute* back() const noexcept { return (*this)[size() - 1]; }
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept { return const_iterator(); }
    // Destroys every attribute.
    void clear() noexcept;

private:
    friend struct CXAccess;
    uintptr_t m_bits = 0;
};

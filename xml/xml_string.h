#pragma once
// CXString: the text of a node or an attribute. It reads like a std::u16string (compares,
// converts to a view or a string, concatenates, iterates) but takes one word: a pointer to a
// length and the characters. A parsed document keeps those in its arena, shared between equal
// names; anything assigned later is a copy of its own on the heap.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CXString {
public:
    using value_type = char16_t;
    using size_type = std::size_t;
    using const_iterator = const char16_t*;
    using iterator = const char16_t*;
    static constexpr size_type npos = std::u16string_view::npos;

    CXString() noexcept = default;
    explicit CXString(std::u16string_view text) { Assign(text); }
    CXString(const CXString& other) { Assign(other.view()); }
    CXString(CXString&& other) { TakeFrom(other); }
    ~CXString() { Release(); }

    CXString& operator=(const CXString& other)
    {
        Assign(other.view());
        return *this;
    }
    CXString& operator=(CXString&& other)
    {
        if (this != &other)
            TakeFrom(other);
        return *this;
    }
    // Also takes a const char16_t* or a std::u16string, through their views.
    CXString& operator=(std::u16string_view text)
    {
        Assign(text);
        return *this;
    }
    void assign(std::u16string_view text) { Assign(text); }
    void assign(const char16_t* first, const char16_t* last) { Assign(std::u16string_view(first, static_cast<size_type>(last - first))); }
    void clear() noexcept;

    size_type size() const noexcept { return Rep() != nullptr ? Rep()->size : 0; }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char16_t* data() const noexcept { return Rep() != nullptr ? Chars(Rep()) : u""; }
    const char16_t* begin() const noexcept { return data(); }
    const char16_t* end() const noexcept { return data() + size(); }
    char16_t front() const noexcept { return data()[0]; }
    char16_t back() const noexcept { return data()[size() - 1]; }
    char16_t operator[](size_type i) const noexcept { return data()[i]; }

    std::u16string_view view() const noexcept { return std::u16string_view(data(), size()); }
    std::u16string str() const { return std::u16string(view()); }
    operator std::u16string_view() const noexcept { return view(); }
    operator std::u16string() const { return str(); }

    friend bool operator==(const CXString& a, const CXString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CXString& a, std::u16string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CXString& a, const CXString& b) noexcept { return a.view().compare(b.view()) <=> 0; }
    friend std::strong_ordering operator<=>(const CXString& a, std::u16string_view b) noexcept { return a.view().compare(b) <=> 0; }

    friend std::u16string operator+(std::u16string a, const CXString& b) { return a.append(b.view()); }
    friend std::u16string operator+(const char16_t* a, const CXString& b) { return std::u16string(a).append(b.view()); }
    friend std::u16string operator+(const CXString& a, std::u16string_view b) { return a.str().append(b); }
    friend std::u16string operator+(const CXString& a, const CXString& b) { return a.str().append(b.view()); }

private:
    friend struct CXAccess;

    // The characters follow the length directly.
    struct TextRep {
        uint32_t size;
    };
    // The text is this string's own heap copy, freed with it.
    static constexpr uintptr_t kOwned = 1;
    // The string itself lies in a parsed document's arena: giving it heap text marks the
    // document as edited, so its teardown looks at every node.
    static constexpr uintptr_t kResident = 2;
    static constexpr uintptr_t kTags = kOwned | kResident;

    static const char16_t* Chars(const TextRep* rep) noexcept
    {
        return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(rep) + sizeof(TextRep));
    }
    const TextRep* Rep() const noexcept { return reinterpret_cast<const TextRep*>(m_bits & ~kTags); }
    void Assign(std::u16string_view text);
    void TakeFrom(CXString& other);
    void Release() noexcept;

    uintptr_t m_bits = 0;
};

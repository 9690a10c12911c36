#pragma once
// Inside the XML library only: node classes by code, the list and string storage, and the
// arena construction the parser uses.
#include "xml/arena.h"
#include "xml/xml.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>

using xml_detail::kKindAttrElement;
using xml_detail::kKindCData;
using xml_detail::kKindComment;
using xml_detail::kKindElement;
using xml_detail::kKindNode;
using xml_detail::kKindProcessInfo;
using xml_detail::kKindProlog;
constexpr uint32_t kKindMask = 7;
// The node lies in a parsed document's arena.
constexpr uint32_t kBitArena = 8;
// An arena node handed out of its document; it holds a reference to the arena.
constexpr uint32_t kBitEscaped = 16;

// Storage tags of the one-word strings and lists.
constexpr uintptr_t kStoreOwned = 1;    // the block is this object's own, on the heap
constexpr uintptr_t kStoreResident = 2; // the object lies in an arena

// Counts edits that gave heap storage to a part of a parsed document. A document whose count
// did not move since it was parsed is freed with its arena alone.
void NoteArenaEdit() noexcept;
uint64_t ArenaEditCount() noexcept;

struct AttrChunk {
    AttrChunk* next;
    uint32_t count;
    uint32_t capacity : 31;
    uint32_t owned : 1;

    CXAttribute* items() noexcept { return reinterpret_cast<CXAttribute*>(reinterpret_cast<char*>(this) + sizeof(AttrChunk)); }
};
static_assert(sizeof(AttrChunk) % alignof(CXAttribute) == 0);
static_assert(sizeof(xml_detail::ChildBlock) % alignof(CXChildRef) == 0);

struct CXAccess {
    static uint32_t Kind(const CXElement& node) noexcept { return node.m_nBits & kKindMask; }
    static uint32_t Bits(const CXElement& node) noexcept { return node.m_nBits; }
    static void SetBits(CXElement& node, uint32_t bits) noexcept { node.m_nBits = bits; }

    // Strings.
    using TextRep = CXString::TextRep;
    static uintptr_t& Word(CXString& s) noexcept { return s.m_bits; }
    static uintptr_t Word(const CXString& s) noexcept { return s.m_bits; }
    static constexpr uintptr_t kTextOwned = CXString::kOwned;
    static constexpr uintptr_t kTextResident = CXString::kResident;
    static char16_t* CharsOf(TextRep* rep) noexcept
    {
        return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(rep) + sizeof(TextRep));
    }

    // Lists.
    static uintptr_t& Word(CXChildList& list) noexcept { return list.m_bits; }
    static uintptr_t Word(const CXChildList& list) noexcept { return list.m_bits; }
    static uintptr_t& Word(CXAttributeList& list) noexcept { return list.m_bits; }
    static uintptr_t Word(const CXAttributeList& list) noexcept { return list.m_bits; }
    static CXChildRef MakeRef(CXElement* node) noexcept
    {
        CXChildRef ref;
        ref.m_pNode = node;
        return ref;
    }
    static CXElement*& PointerOf(CXChildRef& ref) noexcept { return ref.m_pNode; }

    static CXArena*& ArenaOf(CXDocument& document) noexcept { return document.m_pArena; }
    static uint64_t& EditStampOf(CXDocument& document) noexcept { return document.m_nEditStamp; }
    static uintptr_t& Word(CXDocument& document) noexcept { return document.m_nodes.m_bits; }
};

// Selection by type code, guarded so a plain node that copied code 1 is never taken for an element.
inline CXNode* AsElement(CXElement* node) noexcept
{
    if (node == nullptr || node->m_nType != kXTypeNode || CXAccess::Kind(*node) != kKindNode)
        return nullptr;
    return static_cast<CXNode*>(node);
}

inline const CXNode* AsElement(const CXElement* node) noexcept { return AsElement(const_cast<CXElement*>(node)); }

// The node is an element by class, whatever its m_nType says.
inline bool IsNodeClass(const CXElement& node) noexcept { return CXAccess::Kind(node) == kKindNode; }

inline bool IsAttrClass(uint32_t kind) noexcept
{
    return kind == kKindNode || kind == kKindProcessInfo || kind == kKindProlog || kind == kKindAttrElement;
}

// List operations behind the model's building operations. All of them keep a list's residency
// and give it heap storage of its own when its block is the arena's.
void ChildListAppend(CXChildList& list, CXElement* node);
void ChildListReserve(CXChildList& list, std::size_t count);
// Puts an element in the place of an element.
void ChildListReplaceElement(CXChildList& list, std::size_t index, CXNode* element) noexcept;
// Forgets the nodes (the caller has taken them) and frees the list's own block.
void ChildListForget(CXChildList& list) noexcept;
// Destroys every node of the list and of the subtrees below it, without recursion.
void ChildListDestroy(CXChildList& list) noexcept;

CXAttribute* AttributeListAppend(CXAttributeList& list, std::u16string_view name, std::u16string_view value);

// Parser support: nodes, texts and lists made in an arena.
inline void MarkResident(CXString& s) noexcept { CXAccess::Word(s) |= CXAccess::kTextResident; }
inline void MarkResident(CXChildList& list) noexcept { CXAccess::Word(list) |= kStoreResident; }
inline void MarkResident(CXAttributeList& list) noexcept { CXAccess::Word(list) |= kStoreResident; }

// A new node in the arena, made at `at` (room for a T there); every string and list of it
// knows it lies there.
template <class T>
T* NewArenaNodeAt(void* at) noexcept
{
    T* node = new (at) T();
    CXAccess::SetBits(*node, CXAccess::Bits(*node) | kBitArena);
    if constexpr (std::is_base_of_v<CXAttrElement, T>)
        MarkResident(node->m_attributes);
    if constexpr (std::is_same_v<T, CXNode>) {
        MarkResident(node->m_strName);
        MarkResident(node->m_strText);
        MarkResident(node->m_children);
    } else if constexpr (std::is_base_of_v<CXProcessInfo, T>) {
        MarkResident(node->m_strName);
    } else if constexpr (std::is_same_v<T, CXComment> || std::is_same_v<T, CXCData>) {
        MarkResident(node->m_strText);
    }
    return node;
}

template <class T>
T* NewArenaNode(CXArena& arena)
{
    return NewArenaNodeAt<T>(arena.Allocate(sizeof(T), alignof(T)));
}

// A text of `capacity` characters in the arena, to be filled; SealArenaText fixes its length.
inline CXAccess::TextRep* NewArenaText(CXArena& arena, std::size_t capacity)
{
    if (capacity > UINT32_MAX)
        throw std::length_error("XML text too long");
    auto* rep = static_cast<CXAccess::TextRep*>(
        arena.Allocate(sizeof(CXAccess::TextRep) + capacity * sizeof(char16_t), alignof(CXAccess::TextRep)));
    rep->size = static_cast<uint32_t>(capacity);
    return rep;
}

inline void SealArenaText(CXArena& arena, CXAccess::TextRep* rep, std::size_t size) noexcept
{
    const std::size_t capacity = rep->size;
    arena.Shrink(rep, sizeof(CXAccess::TextRep) + capacity * sizeof(char16_t), sizeof(CXAccess::TextRep) + size * sizeof(char16_t));
    rep->size = static_cast<uint32_t>(size);
}

// Points a string lying in the arena at arena text (none for an empty text).
inline void SetArenaText(CXString& s, const CXAccess::TextRep* rep) noexcept
{
    CXAccess::Word(s) = reinterpret_cast<uintptr_t>(rep) | CXAccess::kTextResident;
}

// The one-word strings and lists of the document model.
#include "xml/xml_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using xml_detail::ChildBlock;

// Rises each time a word tagged resident is handed heap storage: by Assign, TakeFrom,
// GrowChildBlock or a new attribute chunk. Nothing here resets it.
std::atomic<uint64_t> g_arenaEdits{0};

// Throws on null, so callers may use the result directly. Each size requested here is above zero,
// because malloc(0) may return null and would then look like a failure.
void* CheckedMalloc(std::size_t bytes)
{
    void* p = std::malloc(bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// When realloc fails the old block stays valid, and the throw comes before the caller stores
// anything, so the caller's pointer still holds.
void* CheckedRealloc(void* old, std::size_t bytes)
{
    void* p = std::realloc(old, bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Counts and capacities are stored in 32 bits. A larger number throws here instead of being cut
// down to a small one that later writes would overrun.
uint32_t CheckedCount(std::size_t n)
{
    if (n > std::numeric_limits<uint32_t>::max())
        throw std::length_error("XML list too long");
    return static_cast<uint32_t>(n);
}

// The block pointer shares its word with tag bits, which must be masked off before use. A word
// holding only tags gives null, meaning no block.
ChildBlock* BlockOf(uintptr_t bits) noexcept { return reinterpret_cast<ChildBlock*>(bits & ~xml_detail::kListTags); }

// The child references lie directly behind the header in the same allocation, so any address taken
// from here goes stale when the block is reallocated.
CXChildRef* ItemsOf(ChildBlock* block) noexcept
{
    return reinterpret_cast<CXChildRef*>(reinterpret_cast<char*>(block) + sizeof(ChildBlock));
}

// Gives the list a heap block of its own with room for `capacity` children.
void GrowChildBlock(CXChildList& list, std::size_t capacity)
{
    uintptr_t& bits = CXAccess::Word(list);
    ChildBlock* old = BlockOf(bits);
    const uint32_t cap = CheckedCount(capacity);
    // An owned block can be resized where it is. The header moves along with its counts, and the
    // element array is a separate allocation, so its pointer stays good. The capacity asked for
    // must not be below the current count.
    if (old != nullptr && (bits & kStoreOwned) != 0) {
        auto* block = static_cast<ChildBlock*>(CheckedRealloc(old, sizeof(ChildBlock) + cap * sizeof(CXChildRef)));
        block->capacity = cap;
        bits = reinterpret_cast<uintptr_t>(block) | (bits & xml_detail::kListTags);
        return;
    }
    // A block the list does not own may not be resized or freed, so its contents are copied to a
    // new one and the old is left untouched.
    auto* block = static_cast<ChildBlock*>(CheckedMalloc(sizeof(ChildBlock) + cap * sizeof(CXChildRef)));
    block->count = 0;
    block->capacity = cap;
    block->elementCount = 0;
    block->elementCapacity = 0;
    block->elements = nullptr;
    if (old != nullptr) {
        if (old->elements != nullptr) {
            try {
                // At least one slot is allocated even for zero elements, because a non-null array
                // is what says the children no longer stand in for it.
                block->elements = static_cast<CXNode**>(CheckedMalloc(std::max<std::size_t>(old->elementCount, 1) * sizeof(CXNode*)));
            } catch (...) {
                std::free(block);
                throw;
            }
            std::copy_n(old->elements, old->elementCount, block->elements);
            block->elementCapacity = std::max<uint32_t>(old->elementCount, 1);
        }
        std::copy_n(ItemsOf(old), old->count, ItemsOf(block));
        block->count = old->count;
        block->elementCount = old->elementCount;
    }
    // Reached only after every allocation has succeeded, so a failed growth is not counted and
    // leaves the word pointing at the old block.
    if ((bits & kStoreResident) != 0)
        NoteArenaEdit();
    bits = reinterpret_cast<uintptr_t>(block) | kStoreOwned | (bits & kStoreResident);
}

// Room for `need` entries in the block's own element array, which it gets here if the
// children were standing in for it.
void ReserveElements(ChildBlock* block, std::size_t need)
{
    if (block->elements != nullptr && block->elementCapacity >= need)
        return;
    // Grows to at least double: with capacity 4 and a need of 5 this gives 8. A first array gets
    // at least 4 slots.
    const uint32_t cap = CheckedCount(std::max<std::size_t>({need, 4, std::size_t(block->elementCapacity) * 2}));
    if (block->elements != nullptr) {
        block->elements = static_cast<CXNode**>(CheckedRealloc(block->elements, cap * sizeof(CXNode*)));
    } else {
        block->elements = static_cast<CXNode**>(CheckedMalloc(cap * sizeof(CXNode*)));
        // Every child so far is an element (or there is none).
        for (uint32_t i = 0; i < block->elementCount; ++i)
            block->elements[i] = static_cast<CXNode*>(ItemsOf(block)[i].get());
    }
    block->elementCapacity = cap;
}

// Attribute lists use the same tagged word, pointing at the first of a chain of chunks.
AttrChunk* FirstChunk(uintptr_t bits) noexcept { return reinterpret_cast<AttrChunk*>(bits & ~xml_detail::kListTags); }

} // namespace

// Relaxed order is enough for a bare count; it does not publish the edited data to other threads.
void NoteArenaEdit() noexcept { g_arenaEdits.fetch_add(1, std::memory_order_relaxed); }

uint64_t ArenaEditCount() noexcept { return g_arenaEdits.load(std::memory_order_relaxed); }

// The new text is built before the old is released, so the argument may view this very string, and
// a failed allocation leaves the string unchanged. Empty text needs no allocation and leaves only
// the resident tag.
void CXString::Assign(std::u16string_view text)
{
    uintptr_t bits = m_bits & kResident;
    if (!text.empty()) {
        const uint32_t size = CheckedCount(text.size());
        auto* rep = static_cast<TextRep*>(::operator new(sizeof(TextRep) + size * sizeof(char16_t)));
        rep->size = size;
        std::memcpy(CXAccess::CharsOf(rep), text.data(), size * sizeof(char16_t));
        bits |= reinterpret_cast<uintptr_t>(rep) | kOwned;
        if ((m_bits & kResident) != 0)
            NoteArenaEdit();
    }
    Release();
    m_bits = bits;
}

// Heap text changes hands without copying and leaves the other string empty. Text the other string
// does not own is copied instead, and the other keeps it.
void CXString::TakeFrom(CXString& other)
{
    if ((other.m_bits & kOwned) == 0) {
        Assign(other.view());
        return;
    }
    Release();
    if ((m_bits & kResident) != 0)
        NoteArenaEdit();
    // The resident tag belongs to each string object, not to the text, so neither side passes its
    // own along.
    m_bits = (other.m_bits & ~kResident) | (m_bits & kResident);
    other.m_bits &= kResident;
}

void CXString::clear() noexcept
{
    Release();
    m_bits &= kResident;
}

// Leaves m_bits as it was, so it points at freed memory until the caller overwrites it; the
// callers here do so straight afterwards.
void CXString::Release() noexcept
{
    if ((m_bits & kOwned) != 0)
        ::operator delete(const_cast<TextRep*>(Rep()));
}

// Also turns a borrowed block into an owned one, even if its capacity would do. The request is
// raised to the present count so that the copy fits: reserving 3 on a borrowed block of 10 gives
// 10.
void ChildListReserve(CXChildList& list, std::size_t count)
{
    const uintptr_t bits = CXAccess::Word(list);
    const ChildBlock* block = BlockOf(bits);
    if (count == 0 || (block != nullptr && (bits & kStoreOwned) != 0 && block->capacity >= count))
        return;
    GrowChildBlock(list, std::max<std::size_t>(count, block != nullptr ? block->count : 0));
}

void ChildListAppend(CXChildList& list, CXElement* node)
{
    const bool isElement = AsElement(node) != nullptr;
    uintptr_t& bits = CXAccess::Word(list);
    ChildBlock* block = BlockOf(bits);
    // A new list starts with 4 slots and a full one doubles. A borrowed block of 3 is replaced by
    // one of 6.
    if (block == nullptr || (bits & kStoreOwned) == 0 || block->count == block->capacity)
        GrowChildBlock(list, std::max<std::size_t>(4, block != nullptr ? std::size_t(block->count) * 2 : 0));
    // Growing may have moved the block; bits refers to the list's own word, so it already holds
    // the new address.
    block = BlockOf(bits);
    // Allocations first, so a failure leaves the list as it was.
    if (isElement) {
        // A null element array means the children are all elements or none are. The first element
        // after, say, a comment breaks that, so the array must start now.
        const bool ownArray = block->elements != nullptr || (block->elementCount == 0 && block->count > 0);
        if (ownArray) {
            ReserveElements(block, std::size_t(block->elementCount) + 1);
            block->elements[block->elementCount] = static_cast<CXNode*>(node);
        }
        ++block->elementCount;
    } else if (block->elements == nullptr && block->elementCount > 0) {
        // The first non-element among elements ends the sharing too. With two elements present,
        // both are copied into the new array before the comment joins the children.
        ReserveElements(block, block->elementCount);
    }
    ItemsOf(block)[block->count++] = CXAccess::MakeRef(node);
}

// The index counts children of every kind and must be below the count. The old node is not
// destroyed, and no parent link is changed here.
void ChildListReplaceElement(CXChildList& list, std::size_t index, CXNode* element) noexcept
{
    ChildBlock* block = BlockOf(CXAccess::Word(list));
    CXChildRef& slot = ItemsOf(block)[index];
    // The array is searched by the old pointer, so this must come before the slot is overwritten.
    if (block->elements != nullptr)
        std::replace(block->elements, block->elements + block->elementCount, static_cast<CXNode*>(slot.get()), element);
    CXAccess::PointerOf(slot) = element;
}

// Frees the list's storage but not the nodes in it. A borrowed block is simply let go.
void ChildListForget(CXChildList& list) noexcept
{
    uintptr_t& bits = CXAccess::Word(list);
    if (ChildBlock* block = BlockOf(bits); block != nullptr && (bits & kStoreOwned) != 0) {
        std::free(block->elements);
        std::free(block);
    }
    bits &= kStoreResident;
}

// The nodes waiting to be destroyed are chained through their parent links, so taking a tree
// apart needs neither recursion nor memory.
void ChildListDestroy(CXChildList& list) noexcept
{
    CXElement* pending = nullptr;
    const auto take = [&pending](CXChildList& from) {
        const CXChildRef* items = from.begin();
        // Pushing from last to first puts the first child on top, so nodes go in document order,
        // each parent before its children.
        for (std::size_t i = from.size(); i-- > 0;) {
            CXElement* child = items[i].get();
            child->m_pParent = reinterpret_cast<CXNode*>(pending);
            pending = child;
        }
        ChildListForget(from);
    };
    take(list);
    while (pending != nullptr) {
        CXElement* node = pending;
        pending = reinterpret_cast<CXElement*>(node->m_pParent);
        // The link is only a chain pointer by now, so it is cleared before the destructor runs.
        node->m_pParent = nullptr;
        // A handed-out subtree goes whole: its arena may end with it.
        if (IsNodeClass(*node) && (CXAccess::Bits(*node) & kBitEscaped) == 0)
            take(static_cast<CXNode*>(node)->m_children);
        delete node;
    }
}

// Chunks are never moved or resized, so pointers returned earlier stay valid as the list grows.
// Names are not compared, so a repeated name adds a second entry.
CXAttribute* AttributeListAppend(CXAttributeList& list, std::u16string_view name, std::u16string_view value)
{
    uintptr_t& bits = CXAccess::Word(list);
    AttrChunk* last = FirstChunk(bits);
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    // A chunk that is not owned gets no new entries, even with room to spare.
    if (last != nullptr && last->owned && last->count < last->capacity) {
        CXAttribute* at = last->items() + last->count;
        new (at) CXAttribute{CXString(name), CXString(value)};
        ++last->count;
        return at;
    }
    // Capacities run 2, 6, 14, 30 and so on, held to 2^30.
    const std::size_t capacity = last != nullptr ? std::min<std::size_t>(std::size_t(last->capacity) * 2 + 2, 1u << 30) : 2;
    auto* chunk = static_cast<AttrChunk*>(CheckedMalloc(sizeof(AttrChunk) + capacity * sizeof(CXAttribute)));
    chunk->next = nullptr;
    chunk->count = 0;
    chunk->capacity = static_cast<uint32_t>(capacity);
    chunk->owned = 1;
    CXAttribute* at = chunk->items();
    // The chunk is not linked in yet, so if copying the strings throws, freeing it undoes
    // everything.
    try {
        new (at) CXAttribute{CXString(name), CXString(value)};
    } catch (...) {
        std::free(chunk);
        throw;
    }
    chunk->count = 1;
    if (last != nullptr)
        last->next = chunk;
    else
        bits = reinterpret_cast<uintptr_t>(chunk) | (bits & kStoreResident);
    if ((bits & kStoreResident) != 0)
        NoteArenaEdit();
    return at;
}

CXAttributeList::size_type CXAttributeList::size() const noexcept
{
    size_type n = 0;
    for (const AttrChunk* c = FirstChunk(m_bits); c != nullptr; c = c->next)
        n += c->count;
    return n;
}

// With chunks of 2 and 6, index 5 becomes 3 in the second chunk. An index past the end gives null.
CXAttribute* CXAttributeList::operator[](size_type i) const noexcept
{
    for (AttrChunk* c = FirstChunk(m_bits); c != nullptr; c = c->next) {
        if (i < c->count)
            return c->items() + i;
        i -= c->count;
    }
    return nullptr;
}

// Empty chunks are skipped here and in operator++, so an iterator short of the end always has an
// attribute to give.
CXAttributeList::const_iterator CXAttributeList::begin() const noexcept
{
    AttrChunk* c = FirstChunk(m_bits);
    while (c != nullptr && c->count == 0)
        c = c->next;
    return c != nullptr ? const_iterator(c, 0) : const_iterator();
}

CXAttribute* CXAttributeList::const_iterator::operator*() const noexcept
{
    return static_cast<AttrChunk*>(const_cast<void*>(m_pChunk))->items() + m_index;
}

CXAttributeList::const_iterator& CXAttributeList::const_iterator::operator++() noexcept
{
    const auto* c = static_cast<const AttrChunk*>(m_pChunk);
    if (++m_index < c->count)
        return *this;
    c = c->next;
    while (c != nullptr && c->count == 0)
        c = c->next;
    m_pChunk = c;
    m_index = 0;
    return *this;
}

void CXAttributeList::clear() noexcept
{
    for (AttrChunk* c = FirstChunk(m_bits); c != nullptr;) {
        AttrChunk* next = c->next;
        // Attributes are destroyed in borrowed chunks too, since their strings may own heap text;
        // only the chunk memory depends on the owned flag.
        std::destroy_n(c->items(), c->count);
        if (c->owned)
            std::free(c);
        c = next;
    }
    m_bits &= kStoreResident;
}

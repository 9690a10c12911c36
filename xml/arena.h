#pragma once
// The memory of one parsed document: nodes, texts and lists are carved from large blocks and
// freed all at once. Counted: the document holds one reference and every node it hands out
// (SetDocumentElement) one more, so a handed-out subtree stays valid after its document.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CXArena {
public:
    static CXArena* Create();
    CXArena(const CXArena&) = delete;
    CXArena& operator=(const CXArena&) = delete;

    void AddRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Frees everything with the last reference.
    void Release() noexcept;

    // Memory for bytes with the given alignment (a power of two up to 16); throws std::bad_alloc.
    void* Allocate(std::size_t bytes, std::size_t alignment)
    {
        const uintptr_t at = (reinterpret_cast<uintptr_t>(m_pNext) + (alignment - 1)) & ~uintptr_t(alignment - 1);
        if (at + bytes <= reinterpret_cast<uintptr_t>(m_pEnd) && at >= reinterpret_cast<uintptr_t>(m_pNext)) {
            m_pNext = reinterpret_cast<char*>(at + bytes);
            return reinterpret_cast<void*>(at);
        }
        return AllocateSlow(bytes, alignment);
    }
    // Hands back the end of the most recent allocation, which was made larger than it needed.
    void Shrink(void* block, std::size_t bytes, std::size_t keep) noexcept
    {
        if (static_cast<char*>(block) + bytes == m_pNext)
            m_pNext = static_cast<char*>(block) + keep;
    }
    // Takes a block from std::malloc, to be freed with the arena (at once, if that fails).
    void Adopt(void* block);

private:
    struct Block;
    struct Adopted;
    CXArena() = default;
    ~CXArena();
    void* AllocateSlow(std::size_t bytes, std::size_t alignment);

    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    Block* m_pBlocks = nullptr;
    Adopted* m_pAdopted = nullptr;
    std::size_t m_nNextBlock = 0;
    std::atomic<uint32_t> m_refs{1};
};

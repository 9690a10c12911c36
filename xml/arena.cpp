#include "xml/arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Blocks grow from small (a description file needs a few kilobytes) to large (a big document
// then costs few blocks); an allocation larger than a quarter block gets a block of its own.
constexpr std::size_t kFirstBlock = 8u << 10;
constexpr std::size_t kLargestBlock = 4u << 20;

#if defined(__linux__)
// The largest blocks are mapped on their own, on huge-page boundaries and marked for huge
// pages: a big document then takes one page fault per 2 MB instead of one per 4 KB, faults
// that cost it a fifth of its parse. The kernel may still give small pages; nothing else
// changes.
constexpr std::size_t kHugePage = 2u << 20;

void* MapHuge(std::size_t size) noexcept
{
    const std::size_t span = size + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const uintptr_t tail = start + span - (aligned + size); tail != 0)
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}
#endif

} // namespace

struct CXArena::Block {
    Block* next;
    // The size of a block mapped on its own, 0 for one from std::malloc.
    std::size_t mapped;
    std::max_align_t align[1];
};

struct CXArena::Adopted {
    Adopted* next;
    void* block;
};

CXArena* CXArena::Create() { return new CXArena(); }

CXArena::~CXArena()
{
    for (Adopted* a = m_pAdopted; a != nullptr; a = a->next)
        std::free(a->block);
    for (Block* b = m_pBlocks; b != nullptr;) {
        Block* next = b->next;
#if defined(__linux__)
        if (b->mapped != 0) {
            munmap(b, b->mapped);
            b = next;
            continue;
        }
#endif
        std::free(b);
        b = next;
    }
}

void CXArena::Release() noexcept
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void* CXArena::AllocateSlow(std::size_t bytes, std::size_t alignment)
{
    const std::size_t header = offsetof(Block, align);
    if (m_nNextBlock == 0)
        m_nNextBlock = kFirstBlock;
    const std::size_t need = bytes + alignment;
    if (need > m_nNextBlock / 4) {
        // A block of its own, kept behind the current one so the current one stays in use.
        auto* block = static_cast<Block*>(std::malloc(header + need));
        if (block == nullptr)
            throw std::bad_alloc();
        block->mapped = 0;
        if (m_pBlocks != nullptr) {
            block->next = m_pBlocks->next;
            m_pBlocks->next = block;
        } else {
            block->next = nullptr;
            m_pBlocks = block;
        }
        const uintptr_t start = reinterpret_cast<uintptr_t>(block) + header;
        return reinterpret_cast<void*>((start + (alignment - 1)) & ~uintptr_t(alignment - 1));
    }
    const std::size_t size = m_nNextBlock;
    Block* block = nullptr;
#if defined(__linux__)
    if (size >= kHugePage)
        block = static_cast<Block*>(MapHuge(size));
    if (block != nullptr)
        block->mapped = size;
#endif
    if (block == nullptr) {
        block = static_cast<Block*>(std::malloc(size));
        if (block == nullptr)
            throw std::bad_alloc();
        block->mapped = 0;
    }
    block->next = m_pBlocks;
    m_pBlocks = block;
    m_pNext = reinterpret_cast<char*>(block) + header;
    m_pEnd = reinterpret_cast<char*>(block) + size;
    m_nNextBlock = std::min(kLargestBlock, m_nNextBlock * 2);
    return Allocate(bytes, alignment);
}

void CXArena::Adopt(void* block)
{
    Adopted* record;
    try {
        record = static_cast<Adopted*>(Allocate(sizeof(Adopted), alignof(Adopted)));
    } catch (...) {
        std::free(block);
        throw;
    }
    record->next = m_pAdopted;
    record->block = block;
    m_pAdopted = record;
}

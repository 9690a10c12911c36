#include "xml/arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Blocks grow from small (a description file needs a few kilobytes) to large (a big document
// then costs few blocks); an allocation larger than a quarter block gets a block of its own.
constexpr std::size_t kFirstBlock = 8u << 10;
constexpr std::size_t kLargestBlock = 4u << 20;

} // namespace

struct CXArena::Block {
    Block* next;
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
    auto* block = static_cast<Block*>(std::malloc(size));
    if (block == nullptr)
        throw std::bad_alloc();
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

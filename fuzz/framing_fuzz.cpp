// Any byte stream through the framing receiver into receive nodes of capacity 268 on a link
// without port or threads, then the CRC check of every completed node. The plain decoder of the
// same frame rules runs beside it; any difference in the frames delivered aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/reference_frames.h"
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"

namespace {

constexpr uint16_t kCapacity = 268;
constexpr size_t kNodes = 3;

struct Nodes {
    // Each node's storage is its own heap block of exactly its capacity, so the sanitizers
    // catch a write past it.
    std::unique_ptr<uint8_t[]> storage[kNodes];
    BufferNode node[kNodes];
};

std::vector<std::vector<uint8_t>> ReferenceFrames(const uint8_t* data, size_t size)
{
    fuzzref::FrameDecoder decoder(kCapacity);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < size; ++i)
        if (decoder.Feed(data[i]))
            frames.push_back(decoder.Body());
    return frames;
}

struct Taken {
    uint32_t status;
    std::vector<uint8_t> bytes; // as completed, before the CRC is stripped
};

void TakeAll(LinkObject* link, std::vector<Taken>& taken)
{
    uint32_t status = 7;
    while (BufferNode* node = link->ops.RxTake(link, &status)) {
        if (node->length > kCapacity || status > 1)
            std::abort();
        if (status == 0) {
            const uint16_t crc = Crc16(node->length, kCrcInitial, node->data, kCrcPolynomial, kCrcReflect);
            if (node->length + 2 > kCapacity || node->data[node->length] != uint8_t(crc) ||
                node->data[node->length + 1] != uint8_t(crc >> 8))
                std::abort();
        }
        const uint16_t completed = static_cast<uint16_t>(node->length + (status == 0 ? 2 : 0));
        taken.push_back({status, std::vector<uint8_t>(node->data, node->data + completed)});
        link->ops.RxGive(link, node, kCapacity);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LinkObject* link = TheLink();
    Nodes nodes;
    std::vector<Taken> taken;
    const uint8_t level = CoreLockEnter();
    LinkClear(link);
    LinkAttach(link);
    FramingAttach();
    CrcAttach();
    for (size_t i = 0; i < kNodes; ++i) {
        nodes.storage[i].reset(new uint8_t[kCapacity]);
        std::memset(nodes.storage[i].get(), 0xCC, kCapacity);
        nodes.node[i] = BufferNode{0, kCapacity, 0, nullptr, nodes.storage[i].get()};
        link->ops.RxGive(link, &nodes.node[i], kCapacity);
    }
    for (size_t i = 0; i < size; ++i) {
        // The reader hands a byte on only while a node is current; the taker keeps them coming.
        if (!link->rxCurrent)
            TakeAll(link, taken);
        if (!link->rxCurrent)
            std::abort();
        link->ops.RxByte(link, data[i]);
    }
    TakeAll(link, taken);
    LinkClear(link);
    LinkAttach(link);
    CoreLockExit(level);

    const auto want = ReferenceFrames(data, size);
    if (want.size() != taken.size())
        std::abort();
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != taken[i].bytes)
            std::abort();
        const bool crcGood = want[i].size() >= 2 &&
                             Crc16(want[i].size() - 2, kCrcInitial, want[i].data(), kCrcPolynomial, kCrcReflect) ==
                                 uint16_t(want[i][want[i].size() - 2] | want[i].back() << 8);
        if (taken[i].status != (crcGood ? 0u : 1u))
            std::abort();
    }
    return 0;
}

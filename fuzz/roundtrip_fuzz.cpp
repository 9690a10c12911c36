// Message bodies of any length through the transmit side (CrcAppend, the driver's queue, the
// framing transmitter with DLE doubling) onto a line, and from the line back through the framing
// receiver and the CRC check into as few as one receive node, of capacities the input chooses.
// Every body must come back the same, in order, exactly when it fits the node that was current
// as its frame began; the wire must carry exactly the frames of the bodies, each node must be
// finished when its last byte is taken and given back in the order sent.
//
// Input: the number of receive nodes (1 + byte % 4) and their capacities (16-bit, up to 600),
// then operations, each a byte whose top 2 bits say what and whose low 6 bits (a) say how:
//   0 submit   a body of next byte (+ 256 with a & 1) bytes; with a & 2 the last node is handed
//              in again first, which the driver must ignore while it still holds it
//   1 writer   one collection of up to (a + 1) * 7 bytes (10000 for a = 63)
//   2 reader   up to (a + 1) * 5 bytes from the line into the receiver
//   3 noise    a + 1 bytes between frames (never DLE), when the line is between frames
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_frames.h"
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzzsupport::Check;

constexpr size_t kMaxNodes = 4;
constexpr uint16_t kMaxCapacity = 600;
constexpr size_t kMaxInFlight = 8;
constexpr size_t kCollection = 10000;

// Each node's storage is a heap block of exactly its size, so the sanitizers see a write past it.
struct Node {
    std::unique_ptr<uint8_t[]> storage;
    BufferNode node{};
};

struct Sent {
    std::unique_ptr<Node> n;
    Bytes message;
    size_t wireEnd = 0; // offset just past the frame's last byte in the expected wire
    bool released = false;
};

struct State {
    LinkObject* link = nullptr;
    Node rx[kMaxNodes];
    size_t rxCount = 0;
    std::deque<Sent> sent;   // in submission order, until released
    Bytes expectedWire;      // frames of every body handed in, back to back
    size_t wireTaken = 0;    // bytes of expectedWire the writer has taken
    std::deque<uint8_t> line;
    fuzzref::FrameDecoder lineFrames{1u << 16}; // where the line is between frames
    // The receive side's expectation: bodies in order with whether they fit.
    std::deque<Bytes> toReceive;
    size_t current = 0;      // index of the node that is current in the model
    std::vector<BufferNode*> releasedOrder;
};

State* g;

void OnReleased(LinkObject*, BufferNode* node)
{
    g->releasedOrder.push_back(node);
}

uint16_t Capacity(const uint8_t*& p, const uint8_t* end)
{
    uint16_t v = 0;
    for (int i = 0; i < 2 && p < end; ++i)
        v = uint16_t(v | *p++ << (8 * i));
    return uint16_t(v % (kMaxCapacity + 1));
}

void ReleaseService()
{
    g->releasedOrder.clear();
    g->link->ops.TxReleaseService(g->link);
    // Sent nodes come back in the order they were sent, and only once finished.
    size_t i = 0;
    for (BufferNode* node : g->releasedOrder) {
        while (i < g->sent.size() && g->sent[i].released)
            ++i;
        Check(i < g->sent.size() && node == &g->sent[i].n->node && g->sent[i].wireEnd <= g->wireTaken);
        g->sent[i].released = true;
    }
    while (!g->sent.empty() && g->sent.front().released)
        g->sent.pop_front();
}

void Submit(const Bytes& message, bool again)
{
    CoreSection s;
    if (again && !g->sent.empty()) {
        Sent& last = g->sent.back();
        if (last.wireEnd > g->wireTaken) {
            g->link->ops.TxSubmit(g->link, &last.n->node, uint16_t(last.message.size()));
            Check(last.n->node.flags & kNodeBusyBit);
        }
    }
    if (g->sent.size() >= kMaxInFlight)
        return;
    Sent entry;
    entry.n = std::make_unique<Node>();
    entry.n->storage.reset(new uint8_t[message.size() + 2]);
    if (!message.empty())
        std::memcpy(entry.n->storage.get(), message.data(), message.size());
    entry.n->node = BufferNode{0, uint16_t(message.size() + 2), 0, nullptr, entry.n->storage.get()};
    entry.message = message;
    g->link->ops.TxSubmit(g->link, &entry.n->node, uint16_t(message.size()));
    fuzzref::AppendFrame(g->expectedWire, message.data(), message.size());
    entry.wireEnd = g->expectedWire.size();
    Bytes body = message;
    const uint16_t crc = fuzzref::LineCrc(message.data(), message.size());
    body.push_back(uint8_t(crc));
    body.push_back(uint8_t(crc >> 8));
    Check(std::equal(body.begin(), body.end(), entry.n->storage.get()));
    g->toReceive.push_back(std::move(body));
    g->sent.push_back(std::move(entry));
}

void Writer(size_t limit)
{
    {
        CoreSection s;
        for (size_t i = 0; i < limit && g->link->txCurrent; ++i) {
            const uint8_t b = g->link->ops.TxNextByte(g->link);
            Check(g->wireTaken < g->expectedWire.size() && b == g->expectedWire[g->wireTaken]);
            ++g->wireTaken;
            g->line.push_back(b);
            g->lineFrames.Feed(b);
        }
        // Finished exactly when the last byte of its frame has been taken.
        for (const Sent& sent : g->sent)
            Check(bool(sent.n->node.flags & kNodeBusyBit) == (sent.wireEnd > g->wireTaken) || sent.released);
        Check((g->link->txCurrent == nullptr) == (g->wireTaken == g->expectedWire.size()));
    }
    ReleaseService();
}

// The layer above: takes every completed node, checks it against the body that was due, gives
// it back. Nodes complete in the order they were queued, so the model's current node follows.
void TakeAll()
{
    CoreSection s;
    uint32_t status = 7;
    while (BufferNode* node = g->link->ops.RxTake(g->link, &status)) {
        // The model knows which bodies were dropped on the way: those longer than their node.
        while (!g->toReceive.empty() && g->toReceive.front().size() > g->rx[g->current].node.capacity)
            g->toReceive.pop_front();
        Check(!g->toReceive.empty() && node == &g->rx[g->current].node && status == 0);
        const Bytes& body = g->toReceive.front();
        Check(node->length + 2u == body.size() && std::equal(body.begin(), body.end(), node->data));
        g->toReceive.pop_front();
        g->current = (g->current + 1) % g->rxCount;
        g->link->ops.RxGive(g->link, node, node->capacity);
    }
}

void Reader(size_t limit)
{
    for (size_t i = 0; i < limit && !g->line.empty(); ++i) {
        bool current;
        {
            CoreSection s;
            current = g->link->rxCurrent != nullptr;
        }
        // The reader waits for a node rather than drop a byte.
        if (!current)
            TakeAll();
        CoreSection s;
        Check(g->link->rxCurrent != nullptr);
        g->link->ops.RxByte(g->link, g->line.front());
        g->line.pop_front();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    State state;
    g = &state;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    state.link = TheLink();
    LinkOpenWithoutPort(state.link);
    FramingAttach();
    CrcAttach();
    {
        CoreSection s;
        state.link->ops.TxNodeReleased = OnReleased;
    }
    state.rxCount = 1 + *p++ % kMaxNodes;
    for (size_t i = 0; i < state.rxCount; ++i) {
        const uint16_t capacity = Capacity(p, end);
        state.rx[i].storage.reset(new uint8_t[capacity ? capacity : 1]);
        state.rx[i].node = BufferNode{0, capacity, 0, nullptr, state.rx[i].storage.get()};
        CoreSection s;
        state.link->ops.RxGive(state.link, &state.rx[i].node, capacity);
    }
    while (p < end) {
        const uint8_t op = *p++;
        const uint8_t a = op & 63;
        switch (op >> 6) {
        case 0: {
            size_t n = (p < end ? *p++ : 0) + ((a & 1) ? 256u : 0u);
            n = std::min<size_t>(n, size_t(end - p));
            Submit(Bytes(p, p + n), a & 2);
            p += n;
            break;
        }
        case 1:
            Writer(a == 63 ? kCollection : (a + 1u) * 7u);
            break;
        case 2:
            Reader((a + 1u) * 5u);
            break;
        case 3:
            if (state.lineFrames.Hunting())
                for (unsigned i = 0; i <= a; ++i)
                    state.line.push_back(uint8_t(0x11 + 37 * i) == 0x10 ? 0x55 : uint8_t(0x11 + 37 * i));
            break;
        }
    }
    while (state.link->txCurrent || !state.line.empty()) {
        Writer(kCollection);
        Reader(state.line.size());
    }
    TakeAll();
    // Every body that fitted its node came back; what is left had no node large enough.
    for (const Bytes& body : state.toReceive)
        Check(body.size() > state.rx[state.current].node.capacity);
    {
        // Nothing of this input's nodes stays behind in the link.
        CoreSection s;
        LinkClear(state.link);
        LinkAttach(state.link);
    }
    g = nullptr;
    return 0;
}

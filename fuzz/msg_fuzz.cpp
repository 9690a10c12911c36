// The message layer on a link without port or threads, driven the way the poll, reader and writer
// threads drive it: raw line bytes through the framing receiver, whole frames, answers to the
// request outstanding, new requests, the writer taking bytes, time passing, service passes.
// A model of what the layer must do runs beside it and aborts at the first difference: which
// frames reach which hook with which bytes (none for a spoilt CRC, a frame too long, a body too
// short or a class the layer does not take), what goes out and when (the same request with the
// same sequence number, at most 6 times), and when the failure hook is called (exactly when the
// sixth wait ends).
//
// Input: one byte of options (bit 0: a CRC-error hook is installed), then operations, each a byte
// whose top 3 bits say what and whose low 5 bits (a) say how:
//   0 raw      a + 1 bytes fed to the receiver as they are
//   1 frame    a message of L = next byte (+ 256 with a & 1) bytes, CRC spoilt with a & 2
//   2 answer   to the last request: class by a & 3 (0x00, 0x40, 0x20, next byte), another sequence
//              number with a & 4, type from the next byte with a & 8, list-shaped with a & 16
//              (count, count identifiers, then value bytes), else a payload of next-byte length
//   3 time     the tick advances (a + 1) * 5 ms, or 1000 + 256 * next byte ms for a = 31
//   4 service  MsgService, (a & 3) + 1 times
//   5 writer   the writer takes (a + 1) * 3 bytes, every byte for a = 31
//   6 request  when idle: a list of 1 + next % 65 identifiers (a & 1 clear), or a write of
//              next byte (+ 256 with a & 2) value bytes
//   7 cycle    the writer takes every byte, the tick advances (a + 1) * 4 ms, MsgService
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_frames.h"
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"
#include "stack/msg.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzzsupport::Check;
using fuzzsupport::Input;

constexpr size_t kNodeCapacity = 268;
constexpr unsigned kTransmissions = 6;
constexpr uint16_t kAnswerTimeoutMs = 100;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Event {
    enum Kind { Value, Written, List, Error, Byte, Other, LinkUp, LinkDown, CrcError, Failure } kind;
    uint32_t id = 0;
    Bytes bytes = {};
    uint32_t count = 0;
    uint16_t code = 0;

    bool operator==(const Event&) const = default;
};


// What the layer must have done, kept from the outside: the requests built, the bytes the writer
// took, the frames the receiver completed, the ticks that passed.
struct Model {
    enum Phase { Send, Sending, Waiting };

    bool crcHook = false;
    uint8_t nextSeq = 0;
    uint8_t lastSeq = 0; // the transmit node starts zeroed, so a frame may match "request 0"
    uint8_t lastType = 0;
    bool linkUp = false;
    bool txBusy = false; // a transmission not yet wholly taken by the writer

    bool active = false;
    Bytes request;
    unsigned sends = 0;
    Phase phase = Send;
    uint16_t waitStart = 0;
    bool answered = false;

    fuzzref::FrameDecoder rxWire{kNodeCapacity};
    std::deque<Bytes> completed; // frames the receiver has completed and the layer not yet taken
    fuzzref::FrameDecoder txWire{1u << 16};

    std::vector<Event> events; // hook calls since the last look
    std::vector<Bytes> submits; // requests handed to the CRC layer since the last look

    void (*lowerSubmit)(LinkObject*, BufferNode*, uint16_t) = nullptr;
    void (*lowerReady)(LinkObject*) = nullptr;
};

Model g;

void Record(Event e)
{
    // Every hook runs without the global lock.
    Check(!CoreLockHeld());
    g.events.push_back(std::move(e));
}

void OnValue(MsgLayer*, uint32_t id, const uint8_t* value) { Record({.kind = Event::Value, .id = id, .bytes = Bytes(value, value + 256)}); }
void OnWritten(MsgLayer*, uint32_t id) { Record({.kind = Event::Written, .id = id}); }
void OnList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t length)
{
    Check(count <= kMsgMaxListAnswer && length <= kNodeCapacity);
    Event e{.kind = Event::List, .count = count};
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
            e.bytes.push_back(uint8_t(ids[i] >> (8 * b)));
    e.bytes.insert(e.bytes.end(), values, values + length);
    Record(std::move(e));
}
void OnError(MsgLayer* rec, uint16_t code, BufferNode* tx, BufferNode*)
{
    Check(tx == &rec->tx.node);
    Record({.kind = Event::Error, .code = code});
}
void OnByte(MsgLayer*, uint8_t b) { Record({.kind = Event::Byte, .id = b}); }
void OnOther(MsgLayer* rec, BufferNode* tx, BufferNode* rx)
{
    Check(tx == &rec->tx.node && rx->length <= rx->capacity);
    Record({.kind = Event::Other, .bytes = Bytes(rx->data, rx->data + rx->length)});
}
void OnLinkUp(MsgLayer*, BufferNode*) { Record({.kind = Event::LinkUp}); }
void OnLinkDown(MsgLayer*, BufferNode*) { Record({.kind = Event::LinkDown}); }
void OnCrcError(MsgLayer*, BufferNode*, BufferNode*) { Record({.kind = Event::CrcError}); }
void OnFailure(MsgLayer* rec, BufferNode* tx)
{
    Check(tx == &rec->tx.node);
    Record({.kind = Event::Failure});
}

uint16_t Now16()
{
    return uint16_t(TickCount());
}

bool Passed(uint16_t now, uint16_t deadline)
{
    return int16_t(uint16_t(now - deadline)) >= 0;
}

// What one completed frame must bring about, from the frame alone and what was sent before it.
std::vector<Event> Expected(const Bytes& body, bool* answers)
{
    *answers = false;
    std::vector<Event> out;
    if (!fuzzref::CrcGood(body)) {
        if (g.crcHook && !g.txBusy)
            out.push_back({.kind = Event::CrcError});
        return out;
    }
    if (!g.linkUp)
        out.push_back({.kind = Event::LinkUp});
    const size_t n = body.size() - 2;
    const uint8_t* m = body.data();
    if (n < 3)
        return out;
    const uint8_t cls = m[0], seq = m[1], type = m[2], nibble = cls & 0xF0;
    const bool matches = type == g.lastType && seq == g.lastSeq && (cls == 0x00 || nibble == 0x40);
    const bool notice = nibble == 0x20;
    if (!matches && !notice)
        return out;
    // An answer completes its request however short it is. Shorter than its type's fixed fields,
    // a message reaches no hook, but for a list, whose identifiers that fit go on without values.
    *answers = matches;
    if (nibble == 0x40) {
        if (n >= 5)
            out.push_back({.kind = Event::Error, .code = uint16_t(m[3] | m[4] << 8)});
    } else if (type == 0xE2) {
        if (n < 7)
            return out;
        Bytes value(256, 0);
        std::memcpy(value.data(), m + 7, std::min<size_t>(n - 7, 256));
        out.push_back({.kind = Event::Value, .id = Le32(m + 3), .bytes = value});
    } else if (type == 0xE3) {
        if (n >= 7)
            out.push_back({.kind = Event::Written, .id = Le32(m + 3)});
    } else if (type == 0xE6) {
        if (n >= 4)
            out.push_back({.kind = Event::Byte, .id = m[3]});
    } else if (type == 0xEB) {
        const size_t count = n >= 4 ? std::min<size_t>(m[3], 64) : 0;
        if (n >= 4 + 4 * count) {
            out.push_back({.kind = Event::List, .bytes = Bytes(m + 4, m + n), .count = uint32_t(count)});
        } else {
            const size_t fit = n >= 4 ? (n - 4) / 4 : 0;
            out.push_back({.kind = Event::List, .bytes = Bytes(m + 4, m + 4 + 4 * fit), .count = uint32_t(fit)});
        }
    } else {
        out.push_back({.kind = Event::Other, .bytes = Bytes(m, m + n)});
    }
    return out;
}

// Slot 5 wrapped: each frame the driver reports must be the next one the receiver completed.
void TapFrameReady(LinkObject* link)
{
    Check(!g.completed.empty());
    const Bytes body = g.completed.front();
    g.completed.pop_front();
    {
        CoreSection s;
        const BufferNode* node = link->rxHead;
        Check(node && !(node->flags & kNodeBusyBit) && node->length == body.size() &&
              std::equal(body.begin(), body.end(), node->data));
    }
    bool answers = false;
    const std::vector<Event> want = Expected(body, &answers);
    g.events.clear();
    g.lowerReady(link);
    Check(g.events == want);
    g.events.clear();
    if (fuzzref::CrcGood(body))
        g.linkUp = true;
    if (answers)
        g.answered = true;
}

// Slot 7 wrapped: what the layer hands down to be sent.
void TapSubmit(LinkObject* link, BufferNode* node, uint16_t length)
{
    Check(node == &TheMsgLayer()->tx.node && length <= kNodeCapacity - 2);
    g.submits.emplace_back(node->data, node->data + length);
    g.lowerSubmit(link, node, length);
}

bool HasReceiveNode(LinkObject* link)
{
    CoreSection s;
    return link->rxCurrent != nullptr;
}

// The reader: it hands a byte on only while a receive node is current, else it waits for the
// layer to give one back, so no byte is lost.
void Feed(LinkObject* link, uint8_t b)
{
    if (!HasReceiveNode(link)) {
        link->ops.LinkService(link);
        Check(HasReceiveNode(link));
    }
    if (g.rxWire.Feed(b))
        g.completed.push_back(g.rxWire.Body());
    CoreSection s;
    link->ops.RxByte(link, b);
}

void FeedAll(LinkObject* link, const Bytes& bytes)
{
    for (uint8_t b : bytes)
        Feed(link, b);
}

// The writer: takes up to n bytes of the transmission in progress.
void Writer(LinkObject* link, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t b;
        {
            CoreSection s;
            if (!link->txCurrent)
                return;
            b = link->ops.TxNextByte(link);
        }
        if (!g.txWire.Feed(b))
            continue;
        Bytes want = g.request;
        const uint16_t crc = fuzzref::LineCrc(want.data(), want.size());
        want.push_back(uint8_t(crc));
        want.push_back(uint8_t(crc >> 8));
        Check(g.txBusy && g.txWire.Body() == want);
        g.txBusy = false;
    }
}

// One pass of the request machine, as the layer must take it at this tick; the hook calls and
// submits it must bring are compared by the caller.
void ModelStep(std::vector<Event>& want, size_t& wantSubmits)
{
    const uint16_t now = Now16();
    while (g.active) {
        if (g.phase == Model::Send) {
            ++wantSubmits;
            ++g.sends;
            Check(g.sends <= kTransmissions);
            g.txBusy = true;
            g.phase = Model::Sending;
        } else if (g.phase == Model::Sending) {
            if (g.txBusy)
                return;
            g.waitStart = now;
            g.phase = Model::Waiting;
        } else {
            if (g.answered) {
                g.active = false;
            } else if (!Passed(now, uint16_t(g.waitStart + kAnswerTimeoutMs))) {
            } else if (g.sends < kTransmissions) {
                // The resend goes out in the pass that finds the wait run out.
                g.phase = Model::Send;
                continue;
            } else {
                want.push_back({.kind = Event::Failure});
                if (g.linkUp)
                    want.push_back({.kind = Event::LinkDown});
                g.linkUp = false;
                g.active = false;
            }
            return;
        }
    }
}

// Runs `step` (a service pass or a builder) and holds what it did against the model's step.
template <class Step>
void CheckedStep(Step step)
{
    g.events.clear();
    g.submits.clear();
    step();
    std::vector<Event> want;
    size_t wantSubmits = 0;
    ModelStep(want, wantSubmits);
    Check(g.events == want);
    Check(g.submits.size() == wantSubmits);
    for (const Bytes& s : g.submits)
        Check(s == g.request);
    Check(MsgIsIdle(TheMsgLayer()) == !g.active);
}

void Service(MsgLayer* rec)
{
    // Frames are checked as the tap sees them; what is left to compare is the request's step.
    CheckedStep([&] { MsgService(rec); });
}

template <class Build>
void StartRequest(Build build)
{
    g.lastSeq = g.request[1];
    g.lastType = g.request[2];
    ++g.nextSeq;
    g.active = true;
    g.sends = 0;
    g.phase = Model::Send;
    g.answered = false;
    CheckedStep(build);
}

uint32_t TakeLe32(Input& in)
{
    const Bytes b = in.Take(4);
    uint32_t v = 0;
    for (size_t k = 0; k < b.size(); ++k)
        v |= uint32_t(b[k]) << (8 * k);
    return v;
}

void PutLe32(Bytes& m, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        m.push_back(uint8_t(v >> (8 * k)));
}

void Request(MsgLayer* rec, Input& in, uint8_t a)
{
    if (!MsgIsIdle(rec))
        return;
    Bytes m = {0x80, g.nextSeq};
    if (!(a & 1)) {
        const uint8_t count = uint8_t(1 + in.Byte() % kMsgMaxListRequest);
        uint32_t ids[kMsgMaxListRequest];
        m.push_back(0xEB);
        m.push_back(count);
        for (uint8_t i = 0; i < count; ++i) {
            ids[i] = TakeLe32(in);
            PutLe32(m, ids[i]);
        }
        g.request = m;
        StartRequest([&] { MsgSendReadList(rec, count, ids); });
    } else {
        const uint16_t length = uint16_t(in.Byte() + ((a & 2) ? 256 : 0));
        const uint32_t id = TakeLe32(in);
        Bytes value = in.Take(length);
        value.resize(length, 0);
        m.push_back(0xE3);
        PutLe32(m, id);
        m.insert(m.end(), value.begin(), value.begin() + std::min<size_t>(length, kMsgMaxValueBytes));
        g.request = m;
        StartRequest([&] { MsgSendWrite(rec, length, id, value.data()); });
    }
}

Bytes Answer(Input& in, uint8_t a)
{
    static constexpr uint8_t kClasses[3] = {0x00, 0x40, 0x20};
    const uint8_t cls = (a & 3) == 3 ? in.Byte() : kClasses[a & 3];
    const uint8_t seq = uint8_t(g.lastSeq + ((a & 4) ? 1 : 0));
    const uint8_t type = (a & 8) ? in.Byte() : g.lastType;
    Bytes m = {cls, seq, type};
    if (a & 16) {
        const uint8_t count = in.Byte();
        m.push_back(count);
        const Bytes ids = in.Take(4u * (count % 65));
        m.insert(m.end(), ids.begin(), ids.end());
    }
    const Bytes payload = in.Take(in.Byte());
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// Only the counter matters to the layer; jumping it costs nothing where ticking 65 s would.
void Advance(uint32_t ms)
{
    TickCounterSetForTest(TickCount() + ms);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::once_flag once;
    std::call_once(once, [] { CoreStartManualTick(); });
    if (size < 1)
        return 0;
    Input in(data, size);
    LinkObject* link = TheLink();
    LinkOpenWithoutPort(link);
    FramingAttach();
    CrcAttach();
    g = Model{};
    g.crcHook = in.Byte() & 1;
    {
        CoreSection s;
        g.lowerSubmit = link->ops.TxSubmit;
        link->ops.TxSubmit = TapSubmit;
    }
    Check(MsgOpen());
    MsgLayer* rec = TheMsgLayer();
    {
        CoreSection s;
        g.lowerReady = link->ops.RxFrameReady;
        link->ops.RxFrameReady = TapFrameReady;
    }
    MsgInstallHooks(rec, {.value = OnValue,
                          .written = OnWritten,
                          .list = OnList,
                          .error = OnError,
                          .failure = OnFailure,
                          .byte = OnByte,
                          .other = OnOther,
                          .linkUp = OnLinkUp,
                          .linkDown = OnLinkDown,
                          .crcError = g.crcHook ? OnCrcError : nullptr});

    while (!in.Done()) {
        const uint8_t op = in.Byte();
        const uint8_t a = op & 31;
        switch (op >> 5) {
        case 0:
            FeedAll(link, in.Take(a + 1u));
            break;
        case 1: {
            const Bytes m = in.Take(in.Byte() + ((a & 1) ? 256u : 0u));
            Bytes wire;
            fuzzref::AppendFrame(wire, m.data(), m.size(), a & 2);
            FeedAll(link, wire);
            break;
        }
        case 2: {
            const Bytes m = Answer(in, a);
            Bytes wire;
            fuzzref::AppendFrame(wire, m.data(), m.size());
            FeedAll(link, wire);
            break;
        }
        case 3:
            Advance(a == 31 ? 1000u + 256u * in.Byte() : (a + 1u) * 5u);
            break;
        case 4:
            for (int i = 0; i <= (a & 3); ++i)
                Service(rec);
            break;
        case 5:
            Writer(link, a == 31 ? SIZE_MAX : (a + 1u) * 3u);
            break;
        case 6:
            Request(rec, in, a);
            break;
        case 7:
            Writer(link, SIZE_MAX);
            Advance((a + 1u) * 4u);
            Service(rec);
            break;
        }
    }
    // Whatever the receiver completed reaches the layer, once each.
    link->ops.LinkService(link);
    Check(g.completed.empty());
    MsgClose();
    return 0;
}

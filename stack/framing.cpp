/*
 * Turns queued nodes into DLE-framed bytes and incoming bytes back into nodes, through two
 * independent state machines kept in one FramingState. The writer pulls one byte per call, and the
 * transmit state picks the function that supplies it. Each received byte is looked up in a rule
 * table, which acts on the link's current receive node and names the next state. FramingAttach
 * must follow LinkAttach, which resets the byte hooks and the gap setting changed here.
 */
#include "stack/framing.h"

#include "stack/core.h"
#include "stack/lock_check.h"
#include "stack/link.h"

namespace {

enum TxState : uint8_t { TxIdle, TxSoh, TxData, TxStuffed, TxEtx, TxStateCount };
enum RxState : uint8_t { RxHunt, RxStart, RxData, RxEscape, RxStateCount };

FramingState g_framing;

// Transmitter: each state hands out one byte and names the next state.
uint8_t TxOnIdle(FramingState* f, LinkObject*)
{
    f->txState = TxSoh;
    return DLE;
}

uint8_t TxOnSoh(FramingState* f, LinkObject*)
{
    f->txState = TxData;
    return SOH;
}

// A body of 41 10 goes out as 10 01 41 10 10 10 03: TxOnStuffed repeats the DLE found in the data,
// then the exhausted count starts the closing DLE ETX.
uint8_t TxOnData(FramingState* f, LinkObject* link)
{
    if (link->txRemaining == 0 || !link->txReadPos) {
        f->txState = TxEtx;
        return DLE;
    }
    --link->txRemaining;
    const uint8_t byte = *link->txReadPos++;
    f->txState = byte == DLE ? TxStuffed : TxData;
    return byte;
}

uint8_t TxOnStuffed(FramingState* f, LinkObject*)
{
    f->txState = TxData;
    return DLE;
}

uint8_t TxOnEtx(FramingState* f, LinkObject* link)
{
    // The node is finished here and not at its last data byte: the writer collects only while
    // txCurrent is set, so finishing the last queued node earlier would leave its DLE ETX
    // uncollected.
    link->ops.TxNodeDone(link);
    f->txState = TxIdle;
    return ETX;
}

using TxStep = uint8_t (*)(FramingState*, LinkObject*);
constexpr TxStep kTxTable[TxStateCount] = {TxOnIdle, TxOnSoh, TxOnData, TxOnStuffed, TxOnEtx};

// Receiver: the byte's class and the state select an action and the state that follows when
// the action succeeds; a failed action (no node, no room) drops the frame and hunts.
enum RxClass : uint8_t { ByteOther, ByteSoh, ByteEtx, ByteDle, RxClassCount };
enum RxAction : uint8_t { DoNothing, DoBegin, DoStore, DoComplete, DoDrop };

struct RxRule {
    RxAction action;
    RxState next;
};

// While hunting, DLE DLE is consumed as a pair, so an SOH right after a doubled DLE is not
// mistaken for a frame start. In Escape, SOH begins a new frame over the unfinished one.
constexpr RxRule kRxTable[RxStateCount][RxClassCount] = {
    //            other               SOH                 ETX                    DLE
    /* Hunt   */ {{DoNothing, RxHunt}, {DoNothing, RxHunt}, {DoNothing, RxHunt}, {DoNothing, RxStart}},
    /* Start  */ {{DoNothing, RxHunt}, {DoBegin, RxData}, {DoNothing, RxHunt}, {DoNothing, RxHunt}},
    /* Data   */ {{DoStore, RxData}, {DoStore, RxData}, {DoStore, RxData}, {DoNothing, RxEscape}},
    /* Escape */ {{DoDrop, RxHunt}, {DoBegin, RxData}, {DoComplete, RxHunt}, {DoStore, RxData}},
};

RxClass Classify(uint8_t byte)
{
    switch (byte) {
    case SOH:
        return ByteSoh;
    case ETX:
        return ByteEtx;
    case DLE:
        return ByteDle;
    default:
        return ByteOther;
    }
}

// Rewinds the current node to empty, so what a dropped or interrupted frame left there is
// overwritten.
bool RxBegin(LinkObject* link)
{
    BufferNode* node = link->rxCurrent;
    if (!node)
        return false;
    link->rxWritePos = node->data;
    link->rxRemaining = node->capacity;
    return true;
}

bool RxStore(LinkObject* link, uint8_t byte)
{
    // Frame too long for the node: dropped.
    if (!link->rxCurrent || !link->rxWritePos || link->rxRemaining == 0)
        return false;
    *link->rxWritePos++ = byte;
    // RxNodeComplete derives the length from this count: capacity 64 with 60 left gives 4.
    --link->rxRemaining;
    return true;
}

uint8_t FramingTxNextByte(LinkObject* link)
{
    AssertLocked();
    CoreSection s;
    FramingState* f = link->framingLayer;
    if (!f)
        return 0;
    if (f->txState >= TxStateCount)
        f->txState = TxIdle;
    return kTxTable[f->txState](f, link);
}

void FramingRxByte(LinkObject* link, uint8_t byte)
{
    AssertLocked();
    CoreSection s;
    FramingState* f = link->framingLayer;
    if (!f)
        return;
    if (f->rxState >= RxStateCount)
        f->rxState = RxHunt;
    const RxRule rule = kRxTable[f->rxState][Classify(byte)];
    bool ok = true;
    switch (rule.action) {
    case DoNothing:
        break;
    case DoBegin:
        ok = RxBegin(link);
        break;
    case DoStore:
        ok = RxStore(link, byte);
        break;
    case DoComplete:
        if (link->rxCurrent)
            link->ops.RxNodeComplete(link);
        break;
    case DoDrop:
        ok = false;
        break;
    }
    f->rxState = ok ? rule.next : RxHunt;
}

void FramingRxRestart(LinkObject* link)
{
    CoreSection s;
    FramingState* f = link->framingLayer;
    if (!f)
        return;
    // The result can be ignored, since the receiver goes back to hunting with or without a node.
    RxBegin(link);
    f->rxState = RxHunt;
}

} // namespace

FramingState* TheFraming()
{
    return &g_framing;
}

bool FramingAttach()
{
    CoreSection s;
    g_framing = FramingState{};
    LinkObject* link = TheLink();
    g_framing.link = link;
    // Frames end at DLE ETX here, so the link's silence timeout must not complete a half-filled
    // node.
    link->gapEnable = 0;
    g_framing.txState = TxIdle;
    g_framing.rxState = RxHunt;
    link->framingLayer = &g_framing;
    link->ops.TxNextByte = FramingTxNextByte;
    link->ops.RxByte = FramingRxByte;
    link->ops.RxRestart = FramingRxRestart;
    return true;
}

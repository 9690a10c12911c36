// Message bodies of any content, framed with a good (or deliberately bad) CRC, fed byte by byte
// through the framing receiver into the message layer on a link object without port or threads.
// Input: one mode byte (bits 0-1: request outstanding: none, list, write; bit 2: CRC-error hook),
// then chunks of a 16-bit little-endian length (bit 15: spoil the CRC) and that many body bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"
#include "stack/msg.h"

namespace {

volatile uint32_t g_sink;

void Touch(const uint8_t* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    g_sink = s;
}

void OnValue(MsgLayer*, uint32_t id, const uint8_t* value)
{
    Touch(value, 256);
    g_sink = id;
}
void OnWritten(MsgLayer*, uint32_t id) { g_sink = id; }
void OnList(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values, uint32_t length)
{
    if (count > kMsgMaxListAnswer || length > kMsgNodeCapacity)
        std::abort();
    Touch(reinterpret_cast<const uint8_t*>(ids), count * sizeof(uint32_t));
    Touch(values, length);
}
void OnError(MsgLayer*, uint16_t code, BufferNode* tx, BufferNode* rx)
{
    g_sink = code;
    Touch(tx->data, tx->length);
    Touch(rx->data, rx->length);
}
void OnFrame(MsgLayer*, BufferNode* tx, BufferNode* rx)
{
    if (rx->length > rx->capacity)
        std::abort();
    Touch(tx->data, tx->length);
    Touch(rx->data, rx->length);
}
void OnByte(MsgLayer*, uint8_t b) { g_sink = b; }

// Back to an empty link with the base operations and the two layers below the message layer.
void FreshLink()
{
    LinkObject* link = TheLink();
    const uint8_t level = CoreLockEnter();
    link->run.store(0);
    link->txCurrent = link->txReleaseCursor = link->txTail = nullptr;
    link->txReadPos = nullptr;
    link->txRemaining = 0;
    link->txServiceBusy = link->txActive = 0;
    link->txDoneCount = 0;
    link->rxCurrent = link->rxHead = link->rxTail = nullptr;
    link->rxWritePos = nullptr;
    link->rxRemaining = 0;
    link->rxServiceBusy = 0;
    link->rxCompletedCount = 0;
    link->framingLayer = nullptr;
    link->crcLayer = nullptr;
    link->msgLayer = nullptr;
    CoreLockExit(level);
    LinkAttach(link);
    FramingAttach();
    CrcAttach();
}

void Feed(LinkObject* link, uint8_t byte)
{
    const uint8_t level = CoreLockEnter();
    if (link->rxCurrent)
        link->ops.RxByte(link, byte);
    CoreLockExit(level);
}

void FeedFrame(LinkObject* link, const uint8_t* body, size_t n, bool spoil)
{
    uint16_t crc = Crc16(n, kCrcInitial, body, kCrcPolynomial, kCrcReflect);
    if (spoil)
        crc = static_cast<uint16_t>(~crc);
    Feed(link, DLE);
    Feed(link, SOH);
    auto put = [&](uint8_t b) {
        Feed(link, b);
        if (b == DLE)
            Feed(link, DLE);
    };
    for (size_t i = 0; i < n; ++i)
        put(body[i]);
    put(static_cast<uint8_t>(crc));
    put(static_cast<uint8_t>(crc >> 8));
    Feed(link, DLE);
    Feed(link, ETX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::once_flag once;
    std::call_once(once, [] { CoreStartManualTick(); });
    if (size < 1)
        return 0;
    FreshLink();
    if (!MsgOpen())
        return 0;
    LinkObject* link = TheLink();
    MsgLayer* rec = TheMsgLayer();
    link->run.store(1);
    MsgInstallHooks(rec, {.value = OnValue,
                          .written = OnWritten,
                          .list = OnList,
                          .error = OnError,
                          .byte = OnByte,
                          .other = OnFrame,
                          .crcError = (data[0] & 4) ? OnFrame : nullptr});
    const uint32_t ids[2] = {9, 0x2800A};
    const uint8_t value[4] = {1, 2, 3, 4};
    if ((data[0] & 3) == 1)
        MsgSendReadList(rec, 2, ids);
    else if ((data[0] & 3) == 2)
        MsgSendWrite(rec, 1, ids[1], value);

    size_t at = 1;
    while (at + 2 <= size) {
        const uint16_t word = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        size_t n = word & 0x1FF;
        if (n > size - at)
            n = size - at;
        FeedFrame(link, data + at, n, word & 0x8000);
        at += n;
        MsgService(rec);
        MsgService(rec);
    }
    MsgClose();
    return 0;
}

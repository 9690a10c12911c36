/*
 * Sits between the link's hook table and the hooks found there: attaching saves the old submit and
 * take hooks and installs its own. A send gets two CRC bytes written behind the message before the
 * node goes down, while a take fetches from below first and verifies afterwards. The saved hooks
 * and CRC settings are reached through link->crcLayer under a CoreSection.
 */
#include "stack/crc.h"

#include "stack/core.h"
#include "stack/link.h"

namespace {

constexpr uint16_t kCrcBytes = 2;

CrcState g_crc;

} // namespace

CrcState* TheCrc()
{
    return &g_crc;
}

bool CrcAttach()
{
    CoreSection s;
    g_crc = CrcState{};
    LinkObject* link = TheLink();
    // Saved before the hooks are replaced below; attaching again without resetting the link's
    // hooks would save CrcAppend as its own lower hook.
    g_crc.lowerSubmit = link->ops.TxSubmit;
    g_crc.lowerTake = link->ops.RxTake;
    g_crc.polynomial = kCrcPolynomial;
    g_crc.initial = kCrcInitial;
    g_crc.reflect = kCrcReflect;
    g_crc.link = link;
    link->crcLayer = &g_crc;
    link->ops.TxSubmit = CrcAppend;
    link->ops.RxTake = CrcCheck;
    return true;
}

void CrcAppend(LinkObject* link, BufferNode* node, uint16_t length)
{
    CoreSection s;
    const CrcState* crc = link->crcLayer;
    if (!crc || !crc->lowerSubmit || !node || !node->data)
        return;
    // Still being sent: writing the CRC now would change bytes on their way out.
    if (node->flags & kNodeBusyBit)
        return;
    // The CRC must fit behind the message; a node of unknown capacity (0) is taken on trust.
    if (length > UINT16_MAX - kCrcBytes || (node->capacity != 0 && length + kCrcBytes > node->capacity))
        return;
    const uint16_t value = Crc16(length, crc->initial, node->data, crc->polynomial, crc->reflect);
    // Low byte first: 0x29B1 is stored as B1 29, the order CrcCheck reads back.
    node->data[length] = static_cast<uint8_t>(value & 0xFF);
    node->data[length + 1] = static_cast<uint8_t>(value >> 8);
    crc->lowerSubmit(link, node, static_cast<uint16_t>(length + kCrcBytes));
}

BufferNode* CrcCheck(LinkObject* link, uint32_t* status)
{
    CoreSection s;
    uint32_t ignored = 0;
    if (!status)
        status = &ignored;
    const CrcState* crc = link->crcLayer;
    BufferNode* node = crc && crc->lowerTake ? crc->lowerTake(link, status) : nullptr;
    if (!node) {
        *status = 1;
        return nullptr;
    }
    // Too short to carry a CRC; the node still goes back to the caller, with status 1.
    if (node->length < kCrcBytes || !node->data) {
        *status = 1;
        return node;
    }
    const uint16_t body = static_cast<uint16_t>(node->length - kCrcBytes);
    const uint16_t value = Crc16(body, crc->initial, node->data, crc->polynomial, crc->reflect);
    const uint16_t carried = static_cast<uint16_t>(node->data[body] | (node->data[body + 1] << 8));
    if (value == carried) {
        // Only a match shortens the node, say from 10 to 8; after a mismatch the length still
        // counts the CRC.
        node->length = body;
        *status = 0;
    } else {
        *status = 1;
    }
    return node;
}

#pragma once
// Message layer: the request/answer protocol with the board on top of the link object. At most
// one request is outstanding; it is resent after each 100 ms without answer, five times, and
// then reported through the failure hook. Answers and the board's notices go to hook slots.
//
// Use from the application (window or CLI), always on the same thread that opened the stack:
//   if (VarExchangeOpen(port)) {
//       MsgInstallHooks(TheMsgLayer(), {.value = OnVarValue, .written = OnVarWritten,
//                                       .list = OnVarList, .error = EmptyHook,
//                                       .failure = OnLinkFailure});
//       ... start the poll thread ...
//   }
// Every hook runs on the thread that calls AppPoll (the poll thread), without the global lock.
// The received bytes a hook is given are valid only for the duration of the call.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/text.h"
#include "stack/link.h"

struct MsgLayer;

constexpr uint8_t CLASS_REQUEST = 0x80;
constexpr uint8_t CLASS_ANSWER = 0x00;
constexpr uint8_t CLASS_ERROR = 0x40;  // high nibble
constexpr uint8_t CLASS_NOTICE = 0x20; // high nibble

constexpr uint8_t MSG_VAR_VALUE = 0xE2;
constexpr uint8_t MSG_VAR_WRITE = 0xE3;
constexpr uint8_t MSG_BYTE = 0xE6;
constexpr uint8_t MSG_VAR_LIST = 0xEB;

constexpr uint16_t kMsgNodeCapacity = 268;  // message plus CRC
constexpr uint16_t kMsgMaxValueBytes = 256; // of a write request and of a value notice
constexpr uint8_t kMsgMaxListRequest = 65;  // identifiers that fit a list request
constexpr uint8_t kMsgMaxListAnswer = 64;   // identifiers passed on from a list answer

enum MsgRequestState : uint8_t { kReqIdle = 0, kReqNew = 1, kReqSend = 2, kReqSending = 3, kReqWaiting = 4 };

// Hook types. `tx` is the layer's transmit node (the last request built); `rx` the received node.
using MsgLinkHook = void (*)(MsgLayer*, BufferNode* tx);                                  // link up, link down
using MsgErrorHook = void (*)(MsgLayer*, uint16_t code, BufferNode* tx, BufferNode* rx); // error answer
// A value notice: the identifier and the 256 bytes after it; only the variable's size of them mean
// anything, and the bytes past the end of the message are zero.
using MsgValueHook = void (*)(MsgLayer*, uint32_t id, const uint8_t* value256);
using MsgWriteHook = void (*)(MsgLayer*, uint32_t id); // a write was confirmed
// A list answer: at most 64 identifiers in the order asked, then the values packed back to back.
using MsgListHook = void (*)(MsgLayer*, uint32_t count, const uint32_t* ids, const uint8_t* values,
                             uint32_t valuesLength);
using MsgByteHook = void (*)(MsgLayer*, uint8_t byte);
using MsgFrameHook = void (*)(MsgLayer*, BufferNode* tx, BufferNode* rx); // other message, CRC error
using MsgFailureHook = void (*)(MsgLayer*, BufferNode* tx); // a request got no answer after all resends
using MsgServiceFn = void (*)(MsgLayer*);
using MsgIdleFn = bool (*)(MsgLayer*);

// Text converter between the board's 8-bit text and UTF-16; no message of this system uses it.
struct MsgTextConverter {
    uint8_t open;
    TextConverter* cd;
    std::optional<std::mutex> lock;
};

struct MsgLayer {
    std::atomic<uint8_t> open;
    LinkObject* link;
    std::atomic<uint8_t> requestBusy; // guards the request step of MsgService
    std::atomic<uint8_t> linkBusy;    // guards the link service of MsgService
    std::thread::id requestBusyThread;
    std::thread::id linkBusyThread;
    uint8_t linkUp;
    MsgLinkHook OnLinkUp;
    MsgLinkHook OnLinkDown;
    uint8_t requestState; // MsgRequestState
    uint8_t stepBusy;
    uint8_t sequence; // number of the next request
    NodeStorage<kMsgNodeCapacity> tx;
    uint16_t sendLength;
    uint8_t awaitingAnswer;
    uint8_t retryCount;
    uint8_t retriesLeft;
    uint16_t answerDeadline;
    uint16_t answerTimeout;
    MsgIdleFn idleTest;
    MsgErrorHook OnErrorAnswer;
    MsgValueHook valueHook;
    MsgWriteHook writeHook;
    MsgListHook listHook;
    MsgByteHook OnByteMessage;
    MsgFrameHook OnOtherMessage;
    MsgFailureHook failureHook;
    MsgFrameHook OnCrcError; // null: not called
    // A matching answer too short for its type: the request is complete, but only a list
    // answer's identifiers that fit were passed on.
    MsgFrameHook OnShortAnswer;
    MsgServiceFn service;
    NodeStorage<kMsgNodeCapacity> rx1;
    NodeStorage<kMsgNodeCapacity> rx2;
    MsgTextConverter toCp1250;   // "UCS-2LE" to "CP1250"
    MsgTextConverter fromCp1250; // "CP1250" to "UCS-2LE"
    uint32_t malformedCount;     // messages with a good CRC too short for their type
};

// The one message layer record of the process.
MsgLayer* TheMsgLayer();

// Opens the layer on TheLink() once the driver, framing and CRC layers are attached.
bool MsgOpen();
// Why the last MsgOpen failed, for the window's detail text and the CLI ("" after success).
const char* MsgLastError();

// How MsgOpen opens its text converters: TextConverterOpen unless a test puts a failing one
// here (null, with errno set, for a failure); null brings TextConverterOpen back. Call it only
// while the layer is closed.
using MsgConverterOpenFn = TextConverter* (*)(const char* to, const char* from);
void MsgSetConverterOpen(MsgConverterOpenFn open);
// Stops the layer and the link, waits up to 1 s for a service pass on another thread, closes
// the converters. Safe to call from inside a hook (the pass on the caller's own thread is not
// waited for).
void MsgClose();

// The record's service slot: AppPoll on the poll thread, unlocked; receives, then steps the request.
void MsgService(MsgLayer* rec);
// The record's idle-test slot: VarPump, any thread, locked or not.
bool MsgIsIdle(MsgLayer* rec);
// The builders overwrite the transmit node: call them only while MsgIsIdle is true.
void MsgSendWrite(MsgLayer* rec, uint16_t valueLength, uint32_t id, const uint8_t* value);
void MsgSendReadList(MsgLayer* rec, uint8_t count, const uint32_t* ids);
// The request state machine's step: MsgService unlocked, or the builders above, inside VarPump's
// locked section.
void MsgStep(MsgLayer* rec);
// The link's RxFrameReady slot: RxService on the poll thread, unlocked; calls the hooks.
void MsgReceive(LinkObject* link);

// Hooks an application installs after the stack opened; a null entry leaves its slot as it is.
struct MsgAppHooks {
    MsgValueHook value = nullptr;
    MsgWriteHook written = nullptr;
    MsgListHook list = nullptr;
    MsgErrorHook error = nullptr;
    MsgFailureHook failure = nullptr;
    MsgByteHook byte = nullptr;
    MsgFrameHook other = nullptr;
    MsgLinkHook linkUp = nullptr;
    MsgLinkHook linkDown = nullptr;
    MsgFrameHook crcError = nullptr;
    MsgFrameHook shortAnswer = nullptr;
};
void MsgInstallHooks(MsgLayer* rec, const MsgAppHooks& hooks);

// Snapshot of the request machinery, for tools and tests; taken under the global lock.
struct MsgStatus {
    uint8_t open;
    uint8_t linkUp;
    uint8_t requestState;
    uint8_t sequence;
    uint8_t retriesLeft;
    uint8_t awaitingAnswer;
    uint32_t malformedCount;
};
MsgStatus MsgGetStatus(MsgLayer* rec);

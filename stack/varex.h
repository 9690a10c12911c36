#pragma once
// Variable exchange: opens and closes the whole stack, queues board writes and reads, and
// runs AppPoll, the 10 ms poll function.
//
// A connection from the application's side:
//   VarExchangeOpen(port)   on success install the hooks (msg.h), then start the poll thread
//   VarQueueWrite/Read      from any thread while connected; answers come back through the hooks
//   VarExchangeClose()      then PollStopSet(); may run inside the failure hook
#include <array>
#include <atomic>
#include <cstdint>

struct MsgLayer;

constexpr uint32_t kVarQueueSlots = 2000; // a ring holds one entry less
constexpr uint32_t kVarMaxValueBytes = 8;
constexpr uint8_t kVarReadBatch = 20;

struct VarQueueEntry {
    uint32_t id;
    uint32_t size;
    uint8_t value[kVarMaxValueBytes];
};

struct VarQueue {
    VarQueueEntry entries[kVarQueueSlots];
    uint32_t head;
    uint32_t tail;
};

struct VarExchange {
    std::atomic<uint8_t> accepting;
    MsgLayer* msg;
    VarQueue writes;
    VarQueue reads;
};

// The result of the last VarExchangeOpen, cleared by VarExchangeClose; the window's teardown
// closes the stack only while it is set.
extern std::atomic<uint8_t> ExchangeOpenFlag;
// 0: the first-run read list is still to be queued; 1: steady polling.
extern std::atomic<uint32_t> PollPhase;
// Set while the XBUS address test runs: the steady list then also reads XBUS_LINES.
extern std::atomic<uint8_t> XbusLinesPoll;

VarExchange* TheVarExchange();

// Opens driver, framing, CRC and message layer on the port; true when all of them opened.
// On failure nothing stays open (no thread, descriptor or converter).
bool VarExchangeOpen(uint8_t port);
// Why the last VarExchangeOpen failed: the port's own reason, or, for a port that opened, the
// message layer's (its text converters); empty when nothing said why.
const char* VarExchangeLastError();
void VarExchangeClose();

// Queues a write of 1 to 8 value bytes; false when not connected, the size is out of range or
// the queue is full (the write is then dropped).
bool VarQueueWrite(uint32_t size, const uint8_t* value, uint32_t id);
// Queues a read; false when not connected or the queue is full.
bool VarQueueRead(uint32_t id);
void VarQueuesFlush();
bool VarReadQueueEmpty();
// Starts at most one request: the oldest write, else up to 20 reads.
void VarPump();

// What AppPoll reads, in order: once after each open, then again whenever the read queue has
// run empty (the steady list, followed by XBUS_LINES while XbusLinesPoll is set).
constexpr size_t kFirstRunReads = 55;
constexpr size_t kSteadyReads = 41;
const std::array<uint32_t, kFirstRunReads>& FirstRunReadList();
const std::array<uint32_t, kSteadyReads>& SteadyReadList();

void AppPoll();

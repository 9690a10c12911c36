#pragma once
// The serial driver's link object: the one record that the driver and the layers above it
// share, with the 20-slot operation table through which the layers meet.
#include <atomic>
#include <cstdint>

constexpr uint16_t kNodeInDriver = 0x0081; // flags while a node is in the driver's hands
constexpr uint16_t kNodeBusyBit = 0x80;    // the only flag bit ever tested

// A transmit or receive buffer, owned by the layer that supplies it, lent to the driver while
// queued. The owner points `data` at its own storage of `capacity` bytes.
struct BufferNode {
    uint16_t flags;
    uint16_t capacity;
    uint16_t length;
    BufferNode* next;
    uint8_t* data;
};

template <uint16_t N>
struct NodeStorage {
    BufferNode node{0, N, 0, nullptr, bytes};
    uint8_t bytes[N]{};
};

struct LinkObject;
struct FramingState;
struct CrcState;
struct MsgLayer;
struct LinkPort; // operating-system resources of the open port, private to the driver

struct LinkOps {
    void (*TxActiveChanged)(LinkObject*, uint8_t active);     // 0: writer and TxSubmit; notification
    uint8_t (*TxNextByte)(LinkObject*);                       // 1: writer, locked; next byte of the current node
    void (*TxNodeReleased)(LinkObject*, BufferNode*);         // 2: TxReleaseService, unlocked; node back to its owner
    void (*RxRestart)(LinkObject*);                           // 3: not called in this system
    void (*RxByte)(LinkObject*, uint8_t byte);                // 4: reader, locked, only with a current receive node
    void (*RxFrameReady)(LinkObject*);                        // 5: RxService, unlocked; once per completed node
    void (*TxPollHook)(LinkObject*);                          // 6: TxPollService, unlocked
    void (*TxSubmit)(LinkObject*, BufferNode*, uint16_t len); // 7: message layer; the node is lent to the driver
    BufferNode* (*TxTakeReleased)(LinkObject*);               // 8: services; oldest sent node back to the caller
    void (*TxNodeDone)(LinkObject*);                          // 9: transmitter; finish the current node
    BufferNode* (*RxTake)(LinkObject*, uint32_t* status);     // 10: message layer; oldest completed node to the caller
    void (*RxGive)(LinkObject*, BufferNode*, uint16_t cap);   // 11: message layer; empty node lent to the driver
    uint8_t (*Reserved12)(LinkObject*);                       // 12: not called; returns 0
    void (*Reserved13)(LinkObject*);                          // 13: not called
    void (*Reserved14)(LinkObject*);                          // 14: not called
    void (*TxPollService)(LinkObject*);                       // 15: LinkService
    void (*TxReleaseService)(LinkObject*);                    // 16: LinkService
    void (*RxService)(LinkObject*);                           // 17: LinkService
    void (*LinkService)(LinkObject*);                         // 18: message layer, from the poll thread
    void (*RxNodeComplete)(LinkObject*);                      // 19: receiver; close the current receive node
};

struct LinkObject {
    // Read by the threads' loop tests without the lock, so atomic; written under the lock.
    std::atomic<uint8_t> run;

    LinkObject* driverLayer;
    FramingState* framingLayer;
    CrcState* crcLayer;
    MsgLayer* msgLayer;

    BufferNode* txCurrent;
    BufferNode* txReleaseCursor;
    BufferNode* txTail;
    uint8_t* txReadPos;
    uint16_t txRemaining;
    uint8_t txServiceBusy;
    uint8_t txActive;
    uint16_t txDoneCount;

    BufferNode* rxCurrent;
    BufferNode* rxHead;
    BufferNode* rxTail;
    uint8_t* rxWritePos;
    uint16_t rxRemaining;
    uint8_t rxServiceBusy;
    uint16_t rxCompletedCount;

    uint8_t gapEnable;
    uint16_t gapDeadline;
    uint16_t gapTimeout;

    LinkOps ops;

    LinkPort* port;
};

// The one link object of the process.
LinkObject* TheLink();

// Clears the record to zero, as SerialOpen does first; only while no driver thread runs on it.
void LinkClear(LinkObject* link);

bool LinkAttach(LinkObject* link);
bool SerialOpen(uint8_t port);
// The link as SerialOpen leaves it, running, but with no port and no threads: the caller plays
// reader and writer (RxByte while a receive node is current, TxNextByte while a transmit node is,
// each in a locked section). For fuzz targets and tests of the layers above the driver.
void LinkOpenWithoutPort(LinkObject* link);
void SerialClose();

// Why the last SerialOpen failed, for the window's detail text and the CLI ("" after success).
const char* SerialLastError();

// What the driver's threads have done since the process started. The counts only grow; tests
// read them to prove that the threads wait instead of spinning and that transfers are whole.
struct LinkCounters {
    uint64_t writerWakeups;     // turns of the writer's loop
    uint64_t readerWakeups;     // turns of the reader's loop
    uint64_t readGathers;       // 1 ms pauses after a read, to gather the rest of its frame
    uint64_t sendReleases;      // times TxSubmit woke the writer
    uint64_t collections;       // writer collections that gathered at least one byte
    uint64_t writeCalls;        // write system calls
    uint64_t writeFailures;     // collections lost to a device error
    uint64_t writeStalls;       // times the device was found taking nothing for the stall limit
    uint64_t bytesWritten;      // bytes of collections written in full
    uint64_t bytesRead;         // bytes read from the port
    uint64_t readFailures;      // reads that found the device failed or hung up
    uint64_t rxNodeWaits;       // 1 ms waits of the reader for a receive node
    uint64_t rxBytesDropped;    // received bytes that had nowhere to go
    uint64_t threadsRunning;    // reader and writer threads alive now
};
LinkCounters LinkCountersRead();

#pragma once
// The virtual board's end of its line: a pseudo-terminal or a serial device (POSIX), or a line
// in memory under a COM number of the process (any system). Used by the board's thread alone,
// except Wake, which any thread calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/virtual_board.h"

class BoardTransport {
public:
    virtual ~BoardTransport() = default;

    // Waits until bytes can be read (or the line hung up) when `read`, the line takes bytes
    // again when `write`, a Wake, or `span` has passed (nanoseconds::max(): no limit). True
    // when there is something to read.
    virtual bool Wait(std::chrono::nanoseconds span, bool read, bool write) = 0;
    // Bytes read (> 0), 0 when nothing is there now, -1 when the other end hung up or failed.
    virtual long Read(uint8_t* buffer, size_t size) = 0;
    // Bytes taken (0 when the line is full for now), -1 when the line failed.
    virtual long Write(const uint8_t* data, size_t size) = 0;
    // Ends the present or next Wait at once.
    virtual void Wake() = 0;

    virtual unsigned ComNumber() const = 0;
    virtual std::string Device() const = 0;
    virtual std::string Alias() const = 0;
};

// A line in memory (platform/loopback_port.h) under COM<n>: the given number, or the first free
// one from 200 up when it is 0. Null, with *error set, when no number is free.
std::unique_ptr<BoardTransport> BoardLoopbackTransport(unsigned comNumber, std::string* error);

// POSIX only: a pseudo-terminal with its alias COM<n> in the options' port directory, and a
// serial device at a path (raw 8N1 115200, held exclusively, no alias).
std::unique_ptr<BoardTransport> BoardPtyTransport(const BoardOptions& options, std::string* error);
std::unique_ptr<BoardTransport> BoardDeviceTransport(const std::string& path, std::string* error);

#pragma once
// Framing (DLE SOH body DLE ETX, DLE doubled) on the link object.
#include <cstdint>

struct LinkObject;

constexpr uint8_t DLE = 0x10;
constexpr uint8_t SOH = 0x01;
constexpr uint8_t ETX = 0x03;

struct FramingState {
    LinkObject* link;
    uint8_t txState; // 0 Idle, 1 Soh, 2 Data, 3 Stuffed, 4 Etx
    uint8_t rxState; // 0 Hunt, 1 Start, 2 Data, 3 Escape
};

FramingState* TheFraming();
bool FramingAttach();

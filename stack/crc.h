#pragma once
// CRC-16 layer: appends the CRC to every message sent and checks and strips it on receipt.
#include <cstddef>
#include <cstdint>

struct LinkObject;
struct BufferNode;

// CRC-16/IBM-3740 (CCITT-FALSE) as used on the board link.
constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr uint16_t kCrcInitial = 0xFFFF;
constexpr uint8_t kCrcReflect = 0;

struct CrcState {
    LinkObject* link;
    uint16_t polynomial;
    uint16_t initial;
    uint8_t reflect;
    void (*lowerSubmit)(LinkObject*, BufferNode*, uint16_t);
    BufferNode* (*lowerTake)(LinkObject*, uint32_t*);
};

CrcState* TheCrc();
bool CrcAttach();
void CrcAppend(LinkObject* link, BufferNode* node, uint16_t length);
BufferNode* CrcCheck(LinkObject* link, uint32_t* status);

uint16_t Crc16(size_t length, uint16_t initial, const uint8_t* data, uint16_t polynomial, uint8_t reflect);
uint16_t BitReverse16(uint16_t value);

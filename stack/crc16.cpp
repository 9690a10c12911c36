/*
 * Computes a CRC-16 bit by bit, without a table and with no final XOR, in either bit order. Zero
 * length returns the initial value, bit-reversed when reflecting.
 */
#include "stack/crc.h"

uint16_t BitReverse16(uint16_t value)
{
    uint16_t out = 0;
    for (int i = 0; i < 16; ++i)
        if (value & (1u << i))
            out |= static_cast<uint16_t>(1u << (15 - i));
    return out;
}

uint16_t Crc16(size_t length, uint16_t initial, const uint8_t* data, uint16_t polynomial, uint8_t reflect)
{
    if (!reflect) {
        uint16_t crc = initial;
        for (size_t i = 0; i < length; ++i) {
            // The byte enters at the top because this form shifts left and tests bit 15.
            crc ^= static_cast<uint16_t>(data[i] << 8);
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ polynomial) : static_cast<uint16_t>(crc << 1);
        }
        return crc;
    }
    // The reflected form shifts right, so both constants are mirrored: 0x1021 becomes 0x8408.
    const uint16_t poly = BitReverse16(polynomial);
    uint16_t crc = BitReverse16(initial);
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ poly) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

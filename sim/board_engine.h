#pragma once
// The board's message layer: one answer for each request, built from the model.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board_model.h"

struct BoardReply {
    bool answered = false;    // false: the message is too short to carry a sequence number and type
    bool error = false;       // the answer is an error answer
    std::vector<uint8_t> message;
    std::optional<BoardWrite> write; // the write the model took
};

// Answers one received message (a frame body without its CRC).
BoardReply BoardAnswer(BoardModel& model, const uint8_t* message, size_t length);

void BoardErrorMessage(uint8_t sequence, uint8_t type, uint16_t code, std::vector<uint8_t>& out);
void BoardValueNotice(const BoardModel& model, uint8_t sequence, uint32_t id, std::vector<uint8_t>& out);
void BoardByteNotice(uint8_t sequence, uint8_t byte, std::vector<uint8_t>& out);

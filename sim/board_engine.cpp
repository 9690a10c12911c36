/*
 * Turns one request message into one reply: checks its layout, runs it against the board model and
 * builds the answer bytes. BoardAnswer looks at class and type and passes the message to the list
 * or write handler, which fills the same BoardReply. A malformed, unknown or refused request ends
 * as an error message that carries the request's sequence and type back. The notice builders need
 * no request and peek at the model, so they do not count as reads.
 */
#include "sim/board_engine.h"

#include "board/values.h"

namespace {

uint32_t Le32(const uint8_t* p) { return LittleEndian(p, 4); }

void PutLe32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t bytes[4];
    PutLittleEndian(v, 4, bytes);
    out.insert(out.end(), bytes, bytes + 4);
}

constexpr size_t kHeader = 3;
constexpr size_t kMaxWriteValue = 256;

void AnswerList(BoardModel& model, const uint8_t* m, size_t length, BoardReply& reply)
{
    // The first test makes sure m[3] exists before the second reads it. The length must then fit
    // the count exactly: two identifiers take 3 + 1 + 8 = 12 bytes.
    if (length < kHeader + 1 || length != kHeader + 1 + 4 * static_cast<size_t>(m[3])) {
        BoardErrorMessage(m[1], m[2], kBoardErrMalformed, reply.message);
        reply.error = true;
        return;
    }
    const size_t count = m[3];
    reply.message.reserve(4 + 8 * count);
    reply.message.push_back(kBoardClassAnswer);
    // Copies sequence, type, count and identifiers back, so the values follow them as one block.
    // An identifier with an unknown number adds no value bytes.
    for (size_t i = 1; i < 4 + 4 * count; ++i)
        reply.message.push_back(m[i]);
    for (size_t i = 0; i < count; ++i)
        model.Read(Le32(m + 4 + 4 * i), reply.message);
}

void AnswerWrite(BoardModel& model, const uint8_t* m, size_t length, BoardReply& reply)
{
    if (length < kHeader + 4 + 1 || length > kHeader + 4 + kMaxWriteValue) {
        BoardErrorMessage(m[1], m[2], kBoardErrMalformed, reply.message);
        reply.error = true;
        return;
    }
    const uint32_t id = Le32(m + 3);
    const uint16_t code = model.Write(id, m + 7, length - 7);
    if (code != 0) {
        BoardErrorMessage(m[1], m[2], code, reply.message);
        reply.error = true;
        return;
    }
    // Built only after the model has accepted the write, so reply.write stays empty on a refusal.
    reply.message = {kBoardClassAnswer, m[1], m[2]};
    PutLe32(reply.message, id);
    reply.write = BoardWrite{.id = id, .value = std::vector<uint8_t>(m + 7, m + length)};
}

} // namespace

BoardReply BoardAnswer(BoardModel& model, const uint8_t* message, size_t length)
{
    BoardReply reply;
    if (length < kHeader)
        return reply;
    reply.answered = true;
    if (message[0] != kBoardClassRequest) {
        BoardErrorMessage(message[1], message[2], kBoardErrMalformed, reply.message);
        reply.error = true;
        return reply;
    }
    switch (message[2]) {
    case kBoardMsgVarList:
        AnswerList(model, message, length, reply);
        break;
    case kBoardMsgVarWrite:
        AnswerWrite(model, message, length, reply);
        break;
    default:
        BoardErrorMessage(message[1], message[2], kBoardErrUnknownType, reply.message);
        reply.error = true;
        break;
    }
    return reply;
}

void BoardErrorMessage(uint8_t sequence, uint8_t type, uint16_t code, std::vector<uint8_t>& out)
{
    // The two zeros make room for the code, which is then written in place, low byte first.
    out = {kBoardClassError, sequence, type, 0, 0};
    PutLittleEndian(code, 2, out.data() + 3);
}

void BoardValueNotice(const BoardModel& model, uint8_t sequence, uint32_t id, std::vector<uint8_t>& out)
{
    out = {kBoardClassNotice, sequence, kBoardMsgVarValue};
    PutLe32(out, id);
    model.Peek(id, out);
}

void BoardByteNotice(uint8_t sequence, uint8_t byte, std::vector<uint8_t>& out)
{
    out = {kBoardClassNotice, sequence, kBoardMsgByte, byte};
}

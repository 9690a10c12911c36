// Line bytes into the virtual board's frame receiver and message engine; every answer must be a
// well-formed frame that decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "board/catalogue.h"
#include "sim/board_engine.h"
#include "sim/board_frame.h"

namespace {

void CheckAnswer(const uint8_t* request, size_t length, const BoardReply& reply)
{
    if (!reply.answered)
        return;
    const std::vector<uint8_t>& m = reply.message;
    if (m.size() < 3 || m[1] != request[1] || m[2] != request[2])
        std::abort();
    if (reply.error) {
        if (m.size() != 5 || m[0] != 0x40)
            std::abort();
    } else if (request[2] == 0xEB) {
        const size_t count = request[3];
        size_t values = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* id = request + 4 + 4 * i;
            values += VarValueSize(VarNumber(id[0] | id[1] << 8));
        }
        if (m.size() != 4 + 4 * count + values || length != 4 + 4 * count)
            std::abort();
    } else if (m.size() != 7) {
        std::abort();
    }
    if (m.size() + 2 > kBoardFrameCapacity)
        return; // longer than the board's own receiver takes; the tool's limit is smaller still
    std::vector<uint8_t> wire;
    AppendBoardFrame(wire, m.data(), m.size());
    BoardFrameReceiver back;
    size_t frames = 0;
    for (uint8_t b : wire)
        if (back.Feed(b)) {
            ++frames;
            if (back.BodyLength() != m.size() + 2 || !BoardBodyCrcGood(back.Body(), back.BodyLength()) ||
                !std::equal(m.begin(), m.end(), back.Body()))
                std::abort();
        }
    if (frames != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ManualBoardClock clock;
    BoardOptions options;
    options.rtcStart = 0;
    BoardModel model(clock, options);
    BoardFrameReceiver rx;
    for (size_t i = 0; i < size; ++i) {
        clock.Advance(std::chrono::milliseconds(data[i]));
        if (!rx.Feed(data[i]))
            continue;
        const std::vector<uint8_t> body(rx.Body(), rx.Body() + rx.BodyLength());
        // Bodies with a bad CRC go to the engine too, so fuzzed content reaches it without a valid CRC.
        const size_t length = BoardBodyCrcGood(body.data(), body.size()) ? body.size() - 2 : body.size();
        CheckAnswer(body.data(), length, BoardAnswer(model, body.data(), length));
    }
    return 0;
}

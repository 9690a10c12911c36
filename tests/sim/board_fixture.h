#pragma once
// A virtual board on a fresh pty with its alias in a private directory, and the tool's end open.
#include <gtest/gtest.h>

#include <memory>

#include "sim/virtual_board.h"
#include "tests/sim/board_line.h"

class BoardOnPty : public ::testing::Test {
protected:
    void Start(BoardOptions options = {})
    {
        options.portDir = PortDir();
        std::string error;
        m_board = VirtualBoard::StartOnPty(options, &error);
        ASSERT_TRUE(m_board) << error;
        m_line = std::make_unique<BoardLine>(m_board->AliasPath());
        ASSERT_TRUE(m_line->IsOpen());
    }
    std::string PortDir() const { return m_dir.Path() + "/ports"; }

    // Sends one request and returns the message of the next frame back (empty when none came).
    Bytes Ask(const Bytes& request)
    {
        if (!m_line->SendFrame(request))
            return {};
        const auto frame = m_line->ReadFrame();
        if (!frame)
            return {};
        EXPECT_TRUE(frame->crcGood);
        return frame->message;
    }

    // The answer the board must give to a list read, built from the values the board holds.
    Bytes ListAnswer(uint8_t seq, const std::vector<uint32_t>& ids)
    {
        Bytes m = {0x00, seq, 0xEB, static_cast<uint8_t>(ids.size())};
        for (uint32_t id : ids)
            PutId(m, id);
        for (uint32_t id : ids) {
            const Bytes v = m_board->Get(id);
            m.insert(m.end(), v.begin(), v.end());
        }
        return m;
    }

    TempDir m_dir;
    std::unique_ptr<VirtualBoard> m_board;
    std::unique_ptr<BoardLine> m_line;
};

using testsupport::ErrorAnswer;
using testsupport::WriteAnswer;

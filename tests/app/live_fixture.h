#pragma once
// The live-value tests: the real window connected to the virtual board, with helpers that read
// what the board took from the line and what the controls show.
#include "tests/app/app_fixture.h"

#include "board/catalogue.h"
#include "controls/dig_gate.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <cstdint>
#include <vector>

namespace livetest {

using namespace apptest;

class LiveTest : public WindowTest {
protected:
    // Opens the window, starts the board and connects; fails the test when any step does not happen.
    void Connect(const BoardOptions& options)
    {
        OpenWindow();
        StartBoard(options);
        ASSERT_TRUE(m_board);
        ASSERT_TRUE(ConnectToBoard());
    }
    void Connect() { Connect(Options()); }
    BoardOptions Options() const { return BoardIn(m_ports); }

    // The values of every write of id the board has taken, oldest first.
    std::vector<uint32_t> WritesTo(uint32_t id) const
    {
        std::vector<uint32_t> values;
        for (const BoardWrite& w : m_board->Stats().writes) {
            if (w.id != id)
                continue;
            uint32_t v = 0;
            for (size_t i = 0; i < w.value.size() && i < 4; ++i)
                v |= uint32_t(w.value[i]) << (8 * i);
            values.push_back(v);
        }
        return values;
    }
    size_t WriteSizeOfLast(uint32_t id) const
    {
        size_t size = 0;
        for (const BoardWrite& w : m_board->Stats().writes)
            if (w.id == id)
                size = w.value.size();
        return size;
    }
    bool LastWriteIs(uint32_t id, uint32_t value) const
    {
        const std::vector<uint32_t> v = WritesTo(id);
        return !v.empty() && v.back() == value;
    }

    // The first poll of a connection ends with the analog outputs, which the window writes back.
    bool WaitFirstRun() { return WaitUntil([&] { return !WritesTo(VarId(IO_ANALOG_OUT, 7)).empty(); }); }

    bool WaitText(int id, const QString& text)
    {
        return WaitUntil([&] { return m_dlg->ItemText(id) == text; });
    }

    // The rendered colour of a gate's cell, inside its frame and clear of its caption.
    static QColor CellColour(const QImage& picture, CDigGate* gate, int cell)
    {
        const QRect r = gate->CellRect(cell);
        return picture.pixelColor(r.left() + 2, r.top() + 2);
    }
    // The cells that the rendered gate shows in another colour than its background, as a byte (cell 0 = bit 7).
    static uint8_t RenderedByte(CDigGate* gate)
    {
        const QImage picture = gate->grab().toImage();
        const QColor background = gate->palette().color(gate->backgroundRole());
        uint8_t b = 0;
        for (int cell = 0; cell < 8; ++cell)
            if (CellColour(picture, gate, cell) != background)
                b |= uint8_t(0x80 >> cell);
        return b;
    }

    QLineEdit* Edit(int k) const { return m_dlg->AoEdit(k); }
};

} // namespace livetest

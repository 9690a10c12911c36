/*
 * Turns what the dispatcher tells its view into short strings, kept in call order until a test
 * drains them with Take and compares them with literals. The Show and Confirm methods format their
 * arguments and end in Add. Hand-overs and link failures leave no string; they are counted for the
 * recorder's whole life, and Take does not reset them. Nothing is locked, so calls and checks
 * belong on one thread. Word order and spacing are part of what the tests compare, so a changed
 * format means changed expectations.
 */
#pragma once
// A BoardView that writes down every call as a line of text ("input 2 0x81"), so the dispatch
// tests compare what a window would be told without any widget.
#include "dispatch/incoming.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dispatchtest {

class ViewRecorder final : public BoardView {
public:
    // The calls since the last Take, oldest first.
    std::vector<std::string> Take() { return std::exchange(m_calls, {}); }
    int HandOvers() const { return m_handOvers; }
    int LinkFailures() const { return m_linkFailures; }

    // Runs the function before returning, so a test can Take its strings as soon as the hook comes
    // back.
    void Call(const std::function<void()>& fn) override
    {
        ++m_handOvers;
        fn();
    }
    void ShowInputPort(int port, uint8_t bits) override { Add("input " + std::to_string(port) + " " + Hex(bits)); }
    void ShowOutputPort(int port, uint8_t bits) override { Add("output " + std::to_string(port) + " " + Hex(bits)); }
    void ConfirmOutputPort(int port) override { Add("confirm " + std::to_string(port)); }
    void ShowAnalogInput(int channel, int32_t raw, int32_t shown) override
    {
        Add("analog-in " + std::to_string(channel) + " " + std::to_string(raw) + " " + std::to_string(shown));
    }
    void ShowAnalogOutput(int channel, int32_t position, int32_t shown) override
    {
        Add("analog-out " + std::to_string(channel) + " " + std::to_string(position) + " " + std::to_string(shown));
    }
    // The view is copied into a string because its characters need not outlive the call.
    void ShowClock(std::string_view text, bool settable) override
    {
        Add("clock " + std::string(text) + (settable ? " settable" : " fixed"));
    }
    void ShowCalibration(std::string_view text) override { Add("calibration " + std::string(text)); }
    void ShowCommTestState(std::u16string_view text) override { Add("comm-state " + Ascii(text)); }
    void ShowTwiTestState(std::u16string_view text) override { Add("twi-state " + Ascii(text)); }
    void ShowXbusState(std::u16string_view text) override { Add("xbus-state " + Ascii(text)); }
    void ShowXbusLines(bool a, bool b) override { Add(std::string("xbus-lines ") + (a ? "A" : "-") + (b ? "B" : "-")); }
    void ShowCommTests(const CommTestPanel& p) override
    {
        Add(std::string("comm-tests ") + Bits({p.can[0], p.can[1]}) + " " + Bits({p.link}) + " " +
            Bits({p.uart[0], p.uart[1], p.uart[2], p.uart[3]}) + " checked " + std::to_string(p.checked));
    }
    void ShowTwiTests(const TwiTestPanel& p) override
    {
        Add("twi-tests " + Bits({p.device[0], p.device[1], p.device[2], p.device[3]}) + " checked " +
            std::to_string(p.checked));
    }
    void ShowXbusPanel(const XbusPanel& p) override
    {
        // Any value other than kShow and kHide prints as "keep", so a new enumerator would need
        // its own word here.
        const char* indicators = p.indicators == XbusPanel::Indicators::kShow   ? "show"
                                 : p.indicators == XbusPanel::Indicators::kHide ? "hide"
                                                                                : "keep";
        Add(std::string("xbus-panel ") + (p.testsEnabled ? "enabled" : "disabled") + " checked " +
            std::to_string(p.checked) + " " + indicators);
    }
    void LinkFailed() override { ++m_linkFailures; }

private:
    // Two digits at least, so 0x0B prints as "0x0b". A byte needs four characters and the
    // terminator, which fit in eight.
    static std::string Hex(uint8_t b)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", b);
        return text;
    }
    static std::string Bits(std::initializer_list<bool> bits)
    {
        std::string s;
        for (bool b : bits)
            s += b ? '1' : '0';
        return s;
    }
    // One character comes out per UTF-16 unit; anything beyond ASCII becomes '?'.
    static std::string Ascii(std::u16string_view text)
    {
        std::string s;
        for (char16_t c : text)
            s += c < 0x80 ? static_cast<char>(c) : '?';
        return s;
    }
    void Add(std::string call) { m_calls.push_back(std::move(call)); }

    std::vector<std::string> m_calls;
    int m_handOvers = 0;
    int m_linkFailures = 0;
};

} // namespace dispatchtest

// Arbitrary file bytes through the description loader: decoded and parsed as a file would be,
// then applied to a target that checks every call and keeps the divisors the window would.
#include "descriptions/description_loader.h"
#include "xml/xml_parser.h"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

// Decodes the input bytes to text outside the try block, then applies that text to a fresh target
// whose setters trap on an out-of-range port, bit, channel, device or divisor. The target keeps
// state between calls: the stored output divisor sets the limits that later edit texts and ranges
// are held to. A run ends either with tips active or with a DescriptionError and tips inactive;
// another exception type would escape and stop the fuzzer.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class CheckingTarget final : public DescriptionTarget {
public:
    void ActivateTips(bool active) override { tips = active; }
    void SetInputBit(int port, int bit, std::u16string_view, std::u16string_view) override { Check(port >= 0 && port < 6 && bit >= 0 && bit < 8); }
    void SetOutputBit(int port, int bit, std::u16string_view, std::u16string_view) override { Check(port >= 0 && port < 6 && bit >= 0 && bit < 8); }
    void SetAnalogInput(int channel, std::u16string_view, std::u16string_view) override { Check(channel >= 0 && channel < 24); }
    void SetAnalogOutput(int channel, std::u16string_view, std::u16string_view) override { Check(channel >= 0 && channel < 8); }
    void SetAIDivide(int32_t d) override
    {
        Check(d >= 1);
        aiDivide = d;
    }
    void SetAODivide(int32_t d) override
    {
        // Must hold before the value is stored, since the edit text and range checks divide by it.
        Check(d >= 1);
        aoDivide = d;
    }
    int32_t AODivide() const override { return aoDivide; }
    std::u16string AoEditText(int channel) const override
    {
        Check(channel >= 0 && channel < 8);
        return edits[channel];
    }
    void SetAoEditText(int channel, std::u16string_view text) override
    {
        Check(channel >= 0 && channel < 8);
        edits[channel] = std::u16string(text);
        // What was clamped never exceeds the new limit.
        Check(ReadDecimal32(text) <= 65536 / aoDivide);
    }
    void SetAoRangeStep(int channel, double lower, double upper, double step) override
    {
        // Both quotients are integer divisions made before the conversion to double: a divisor of
        // 3 gives upper 21845 and step 21, and one above 64 gives step 0.
        Check(channel >= 0 && channel < 8 && lower == 0.0 && upper == double(65536 / aoDivide) && step == double(64 / aoDivide));
    }
    void SetTwiDeviceName(int device, std::u16string_view) override { Check(device >= 0 && device < 4); }

    bool tips = true;
    int32_t aiDivide = 1;
    int32_t aoDivide = 1;
    // Starting texts, one per channel, cover values over the limit of 65536, a negative, a leading
    // space with trailing junk, an empty text and a number too big for 32 bits.
    std::u16string edits[8] = {u"0", u"70000", u"16384", u"-1", u" 655x", u"", u"99999999999", u"1"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)locale;
    const char16_t* const messages[] = {kDescErrorOpening,  kDescErrorFormat,   kDescErrorDigIn,
                                        kDescErrorDigOut,   kDescErrorAnalogIn, kDescErrorAnalogOut,
                                        kDescErrorTwi,      kDescErrorAIDivide, kDescErrorAODivide};
    CheckingTarget target;
    // The member starts out true, so without this call the success check below would pass even if
    // the loader never activated tips.
    target.ActivateTips(false);
    const std::u16string text = XmlTextFromBytes(std::span<const uint8_t>(data, size));
    try {
        ApplyDescriptionText(text, target);
        Check(target.tips);
    } catch (const DescriptionError& e) {
        Check(std::find(std::begin(messages), std::end(messages), e.message) != std::end(messages));
        Check(!e.detail.empty());
        Check(!target.tips);
    }
    return 0;
}

#pragma once
// The description file loader: channel names, tooltip texts and the two analog divisors from
// an XML file, applied step by step to a target (the main window). Nothing is rolled back: a
// failure leaves what the earlier steps applied, and is thrown as a DescriptionError.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The fixed messages of a failed load; a DescriptionError points at one of these constants.
inline constexpr char16_t kDescErrorOpening[] = u"Error opening specified file";
inline constexpr char16_t kDescErrorFormat[] = u"Wrong file format";
inline constexpr char16_t kDescErrorDigIn[] = u"Digital inputs section not found or wrong format";
inline constexpr char16_t kDescErrorDigOut[] = u"Digital outputs section not found or wrong format";
inline constexpr char16_t kDescErrorAnalogIn[] = u"analog inputs section not found or wrong format";
inline constexpr char16_t kDescErrorAnalogOut[] = u"Analog outputs section not found or wrong format";
inline constexpr char16_t kDescErrorTwi[] = u"TWI devices section not found or wrong format";
inline constexpr char16_t kDescErrorAIDivide[] = u"AIDivide value not valid";
inline constexpr char16_t kDescErrorAODivide[] = u"AODivide value not valid";

inline constexpr int kDescDigitalChannels = 48;
inline constexpr int kDescAnalogInputs = 24;
inline constexpr int kDescAnalogOutputs = 8;
inline constexpr int kDescTwiDevices = 4;

// What a load changes. The loader calls these in the order of its steps; the window adapts
// them to its controls, a test records them.
class DescriptionTarget {
public:
    virtual ~DescriptionTarget() = default;

    virtual void ActivateTips(bool active) = 0;
    // Digital channel 8 * port + bit: the gate's cell name, then a tip on that cell.
    virtual void SetInputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) = 0;
    virtual void SetOutputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) = 0;
    // The label's caption, then the tip on the label, the value text and the bar.
    virtual void SetAnalogInput(int channel, std::u16string_view name, std::u16string_view tip) = 0;
    // The label's caption, then the tip on the label and the slider.
    virtual void SetAnalogOutput(int channel, std::u16string_view name, std::u16string_view tip) = 0;
    virtual void SetAIDivide(int32_t divide) = 0;
    virtual void SetAODivide(int32_t divide) = 0;
    virtual int32_t AODivide() const = 0;
    virtual std::u16string AoEditText(int channel) const = 0;
    // A changed edit text is an edit change like any other: the window writes it to the board.
    virtual void SetAoEditText(int channel, std::u16string_view text) = 0;
    virtual void SetAoRangeStep(int channel, double lower, double upper, double step) = 0;
    virtual void SetTwiDeviceName(int device, std::u16string_view name) = 0;
};

// What a failed load throws: the fixed message (the very constant, never a copy) and what was
// wrong, for the operator: the parser's message with its line and column, the root element
// expected and found, a section's name with the count expected and found, a divisor's value,
// or the system's reason a file cannot be read.
struct DescriptionError {
    const char16_t* message;
    std::u16string detail;
};

class CXDocument;

// Turns the tips off, reads the file and applies it; throws a DescriptionError on failure. The
// document is gone when this returns or throws.
void LoadDescriptionFile(const std::filesystem::path& path, DescriptionTarget& target);

// The steps after reading: parses the text and applies it, as LoadDescriptionFile does.
void ApplyDescriptionText(std::u16string_view text, DescriptionTarget& target);

// Applies a parsed document (none when the file could not be read or parsed) and turns the tips
// on at the end; throws as LoadDescriptionFile does.
void ApplyDescriptionDocument(const CXDocument* document, DescriptionTarget& target);

// Where a position of a text lies, both counted from 1: a line ends at LF, CR LF or a lone CR;
// a character outside the Basic Multilingual Plane (two code units) is one column. A position
// past the end counts as the end.
struct TextPlace {
    std::size_t line;
    std::size_t column;
};
TextPlace PlaceInText(std::u16string_view text, std::size_t index);

// A decimal number read as wcstol reads with base 10, kept to 32 bits: leading white space,
// one sign, digits up to the first other character; no digits read as 0; beyond the range
// gives the nearest limit.
int32_t ReadDecimal32(std::u16string_view text);

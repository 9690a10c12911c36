#include "descriptions/description_loader.h"

#include "xml/xml_parser.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace {

constexpr int32_t kAoFullScale = 65536;
constexpr int32_t kAoStep = 64;

[[noreturn]] void Fail(const char16_t* message)
{
    throw message;
}

bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// A missing attribute reads as empty text, the same as an empty one.
std::u16string_view AttributeOf(const CXNode& node, std::u16string_view name)
{
    const CXAttribute* a = node.FindAttribute(name);
    return a ? std::u16string_view(a->m_strValue) : std::u16string_view();
}

// The section's element children, exactly `count` of them, or the section's message.
const CXNode& Section(const CXNode& root, std::u16string_view name, std::size_t count, const char16_t* message)
{
    const CXNode* section = root.FindChild(name);
    if (!section || section->GetChildCount() != count)
        Fail(message);
    return *section;
}

// A divisor element: present without a usable Value (missing, no digits, zero or negative)
// it is refused, as a quotient by it would be undefined or meaningless.
void ReadDivisor(const CXNode& root, std::u16string_view name, const char16_t* message,
                 void (DescriptionTarget::*set)(int32_t), DescriptionTarget& target)
{
    const CXNode* element = root.FindChild(name);
    if (!element)
        return;
    const CXAttribute* value = element->FindAttribute(u"Value");
    if (!value)
        Fail(message);
    const int32_t divide = ReadDecimal32(value->m_strValue);
    if (divide < 1)
        Fail(message);
    (target.*set)(divide);
}

std::u16string Decimal(int32_t value)
{
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

} // namespace

int32_t ReadDecimal32(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Saturates one past the largest magnitude, so a long run of digits cannot overflow.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - u'0'), int64_t(INT32_MAX) + 1);
    return int32_t(std::clamp<int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
}

void LoadDescriptionFile(const std::filesystem::path& path, DescriptionTarget& target)
{
    target.ActivateTips(false);
    const std::unique_ptr<CXDocument> document = LoadXmlFile(path);
    ApplyDescriptionDocument(document.get(), target);
}

void ApplyDescriptionDocument(const CXDocument* document, DescriptionTarget& target)
{
    if (!document)
        Fail(kDescErrorOpening);
    const CXNode* root = document->GetDocumentElement();
    if (!root)
        Fail(kDescErrorOpening);
    if (root->m_strName != u"Brisko")
        Fail(kDescErrorFormat);

    const CXNode& digIn = Section(*root, u"DigIn", kDescDigitalChannels, kDescErrorDigIn);
    for (int i = 0; i < kDescDigitalChannels; ++i) {
        const CXNode& ch = *digIn.GetChild(i);
        target.SetInputBit(i / 8, i % 8, AttributeOf(ch, u"Name"), AttributeOf(ch, u"Tip"));
    }
    const CXNode& digOut = Section(*root, u"DigOut", kDescDigitalChannels, kDescErrorDigOut);
    for (int i = 0; i < kDescDigitalChannels; ++i) {
        const CXNode& ch = *digOut.GetChild(i);
        target.SetOutputBit(i / 8, i % 8, AttributeOf(ch, u"Name"), AttributeOf(ch, u"Tip"));
    }
    const CXNode& analogIn = Section(*root, u"AnalogIn", kDescAnalogInputs, kDescErrorAnalogIn);
    for (int i = 0; i < kDescAnalogInputs; ++i) {
        const CXNode& ch = *analogIn.GetChild(i);
        target.SetAnalogInput(i, AttributeOf(ch, u"Name"), AttributeOf(ch, u"Tip"));
    }
    const CXNode& analogOut = Section(*root, u"AnalogOut", kDescAnalogOutputs, kDescErrorAnalogOut);
    for (int k = 0; k < kDescAnalogOutputs; ++k) {
        const CXNode& ch = *analogOut.GetChild(k);
        target.SetAnalogOutput(k, AttributeOf(ch, u"Name"), AttributeOf(ch, u"Tip"));
    }

    ReadDivisor(*root, u"AIDivide", kDescErrorAIDivide, &DescriptionTarget::SetAIDivide, target);
    ReadDivisor(*root, u"AODivide", kDescErrorAODivide, &DescriptionTarget::SetAODivide, target);

    // The edit texts and spin ranges follow the divisor in force, changed or not.
    const int32_t aoDivide = std::max(1, target.AODivide());
    const int32_t limit = kAoFullScale / aoDivide;
    for (int k = 0; k < kDescAnalogOutputs; ++k) {
        if (ReadDecimal32(target.AoEditText(k)) > limit)
            target.SetAoEditText(k, Decimal(limit));
        target.SetAoRangeStep(k, 0.0, double(limit), double(kAoStep / aoDivide));
    }

    const CXNode& twi = Section(*root, u"TwiDevices", kDescTwiDevices, kDescErrorTwi);
    for (int j = 0; j < kDescTwiDevices; ++j)
        target.SetTwiDeviceName(j, AttributeOf(*twi.GetChild(j), u"Name"));

    target.ActivateTips(true);
}

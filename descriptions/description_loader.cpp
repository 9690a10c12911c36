#include "descriptions/description_loader.h"

#include "xml/xml_parser.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int32_t kAoFullScale = 65536;
constexpr int32_t kAoStep = 64;
// Names and values from the file are cut to this many characters in a detail, and the
// parser's message (which holds names) to the longer limit: a hostile file cannot make the
// box unreadable.
constexpr std::size_t kShownName = 64;
constexpr std::size_t kShownMessage = 200;
constexpr char16_t kNoElement[] = u"The file holds no XML element.";

[[noreturn]] void Fail(const char16_t* message, std::u16string detail)
{
    throw DescriptionError{message, std::move(detail)};
}

std::u16string Shown(std::u16string_view text, std::size_t most = kShownName)
{
    if (text.size() <= most)
        return std::u16string(text);
    // Never half of a surrogate pair.
    if (text[most - 1] >= 0xD800 && text[most - 1] <= 0xDBFF)
        --most;
    return std::u16string(text.substr(0, most)) + u"...";
}

std::u16string Decimal(long long value)
{
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// Text of the system (its messages, file names) is in the locale's character set, as the 8-bit
// description files are.
std::u16string SystemText(std::string_view bytes)
{
    return XmlTextFromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A file name as the system keeps it: 8-bit on POSIX, UTF-16 already on Windows.
template <typename Char>
std::u16string NameText(const std::basic_string<Char>& name)
{
    if constexpr (sizeof(Char) == 1)
        return SystemText(name);
    else
        return std::u16string(name.begin(), name.end());
}

std::u16string Unreadable(const std::filesystem::path& path, std::u16string reason)
{
    return NameText(path.native()) + u": " + reason;
}

std::u16string SystemReason(int error)
{
    return SystemText(std::generic_category().message(error));
}

// The whole file; throws with the reason it cannot be read: the system's words for a failed
// open or read, or what rules it out.
std::vector<uint8_t> ReadDescriptionFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    CXReadFailure why;
    if (ReadXmlFileBytes(path, bytes, &why))
        return bytes;
    switch (why.kind) {
    case CXReadFailure::kNotRegular:
        Fail(kDescErrorOpening, Unreadable(path, u"not a regular file"));
    case CXReadFailure::kTooLarge:
        Fail(kDescErrorOpening, Unreadable(path, u"larger than " + Decimal(kXMaxFileBytes >> 20)
                                                     + u" MiB, the most a description file may be"));
    case CXReadFailure::kSystem:
    case CXReadFailure::kNone:
        break;
    }
    Fail(kDescErrorOpening, Unreadable(path, SystemReason(why.error)));
}

std::u16string ParseFailure(std::u16string_view text, const CXParseInfo& info)
{
    if (!info.m_bError || !info.m_errorPos)
        return u"The text does not parse as XML.";
    const TextPlace place = PlaceInText(text, *info.m_errorPos);
    return u"Line " + Decimal(place.line) + u", column " + Decimal(place.column) + u": "
           + Shown(info.m_strErrorMessage, kShownMessage);
}

std::u16string NoElement(std::u16string_view text)
{
    // The mark of a UTF-8 file reads as text ahead of the first element.
    if (!text.empty() && text.front() == 0xFEFF)
        return std::u16string(kNoElement) + u" It begins with a UTF-8 byte-order mark: save it without one, or as UTF-16.";
    return kNoElement;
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
    const std::u16string tag = u"<" + std::u16string(name) + u">";
    if (!section)
        Fail(message, u"No " + tag + u" element under <Brisko>; expected one with " + Decimal(count) + u" channel elements.");
    if (section->GetChildCount() != count)
        Fail(message, tag + u" holds " + Decimal(section->GetChildCount()) + u" channel elements; expected " + Decimal(count) + u".");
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
    const std::u16string expected = u"expected a whole number of 1 or more.";
    const CXAttribute* value = element->FindAttribute(u"Value");
    if (!value)
        Fail(message, u"<" + std::u16string(name) + u"> has no Value attribute; " + expected);
    const int32_t divide = ReadDecimal32(value->m_strValue);
    if (divide < 1)
        Fail(message, u"<" + std::u16string(name) + u" Value=\"" + Shown(value->m_strValue) + u"\">: " + expected);
    (target.*set)(divide);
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

TextPlace PlaceInText(std::u16string_view text, std::size_t index)
{
    TextPlace place{1, 1};
    index = std::min(index, text.size());
    for (std::size_t i = 0; i < index; ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || (c == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            ++place.line;
            place.column = 1;
        } else if (c < 0xDC00 || c > 0xDFFF || i == 0 || text[i - 1] < 0xD800 || text[i - 1] > 0xDBFF) {
            // The second half of a surrogate pair takes no column of its own.
            ++place.column;
        }
    }
    return place;
}

void LoadDescriptionFile(const std::filesystem::path& path, DescriptionTarget& target)
{
    target.ActivateTips(false);
    const std::vector<uint8_t> bytes = ReadDescriptionFile(path);
    ApplyDescriptionText(XmlTextFromBytes(bytes), target);
}

void ApplyDescriptionText(std::u16string_view text, DescriptionTarget& target)
{
    CXParseInfo info;
    const std::unique_ptr<CXDocument> document = ParseDocument(text, &info);
    if (!document)
        Fail(kDescErrorOpening, ParseFailure(text, info));
    if (!document->GetDocumentElement())
        Fail(kDescErrorOpening, NoElement(text));
    ApplyDescriptionDocument(document.get(), target);
}

void ApplyDescriptionDocument(const CXDocument* document, DescriptionTarget& target)
{
    if (!document)
        Fail(kDescErrorOpening, u"The file could not be read or parsed.");
    const CXNode* root = document->GetDocumentElement();
    if (!root)
        Fail(kDescErrorOpening, kNoElement);
    if (root->m_strName != u"Brisko")
        Fail(kDescErrorFormat, u"The root element is <" + Shown(root->m_strName) + u">; expected <Brisko>.");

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

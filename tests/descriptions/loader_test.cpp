// The loader against a recording target: what each step applies, in which order, where a
// failure stops and which message it throws; the wcstol-like reading of the divisors.
#include "descriptions/description_loader.h"
#include "tests/descriptions/description_xml.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace desctest;

namespace {

std::string Narrow(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

class RecordingTarget final : public DescriptionTarget {
public:
    RecordingTarget() { edits.fill(u"0"); }

    void ActivateTips(bool active) override
    {
        tipsActive = active;
        log.push_back(active ? "tips on" : "tips off");
    }
    void SetInputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) override
    {
        log.push_back("in " + std::to_string(port) + "." + std::to_string(bit) + " " + Narrow(name) + "|" + Narrow(tip));
    }
    void SetOutputBit(int port, int bit, std::u16string_view name, std::u16string_view tip) override
    {
        log.push_back("out " + std::to_string(port) + "." + std::to_string(bit) + " " + Narrow(name) + "|" + Narrow(tip));
    }
    void SetAnalogInput(int channel, std::u16string_view name, std::u16string_view tip) override
    {
        log.push_back("ai " + std::to_string(channel) + " " + Narrow(name) + "|" + Narrow(tip));
    }
    void SetAnalogOutput(int channel, std::u16string_view name, std::u16string_view tip) override
    {
        log.push_back("ao " + std::to_string(channel) + " " + Narrow(name) + "|" + Narrow(tip));
    }
    void SetAIDivide(int32_t d) override
    {
        aiDivide = d;
        log.push_back("aidivide " + std::to_string(d));
    }
    void SetAODivide(int32_t d) override
    {
        aoDivide = d;
        log.push_back("aodivide " + std::to_string(d));
    }
    int32_t AODivide() const override { return aoDivide; }
    std::u16string AoEditText(int k) const override { return edits.at(size_t(k)); }
    void SetAoEditText(int k, std::u16string_view text) override
    {
        edits.at(size_t(k)) = std::u16string(text);
        log.push_back("edit " + std::to_string(k) + " " + Narrow(text));
    }
    void SetAoRangeStep(int k, double lower, double upper, double step) override
    {
        ranges.at(size_t(k)) = {lower, upper, step};
        log.push_back("range " + std::to_string(k) + " " + std::to_string(int(lower)) + " " + std::to_string(int(upper))
                      + " " + std::to_string(int(step)));
    }
    void SetTwiDeviceName(int j, std::u16string_view name) override { log.push_back("twi " + std::to_string(j) + " " + Narrow(name)); }

    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> log;
    bool tipsActive = true;
    int32_t aiDivide = 1;
    int32_t aoDivide = 1;
    std::array<std::u16string, 8> edits;
    std::array<std::array<double, 3>, 8> ranges{};
};

// The message a load threw, or none.
const char16_t* Load(const std::string& path, RecordingTarget& target)
{
    try {
        LoadDescriptionFile(path, target);
    } catch (const char16_t* message) {
        return message;
    }
    return nullptr;
}

class LoaderTest : public ::testing::Test {
protected:
    const char16_t* Load(const DescriptionXml& xml) { return ::Load(m_dir.File("d.xml", xml.Text()), m_target); }

    ScratchDir m_dir;
    RecordingTarget m_target;
};

TEST_F(LoaderTest, CompleteFileAppliesEveryStepInOrder)
{
    ASSERT_EQ(Load(DescriptionXml{}), nullptr);
    const std::vector<std::string>& log = m_target.log;
    ASSERT_EQ(log.size(), 1u + 48 + 48 + 24 + 8 + 2 + 8 + 4 + 1);
    EXPECT_EQ(log.front(), "tips off");
    EXPECT_EQ(log[1], "in 0.0 DigIn 0|Tip of DigIn 0");
    EXPECT_EQ(log[1 + 13], "in 1.5 DigIn 13|Tip of DigIn 13");
    EXPECT_EQ(log[48], "in 5.7 DigIn 47|Tip of DigIn 47");
    EXPECT_EQ(log[49], "out 0.0 DigOut 0|Tip of DigOut 0");
    EXPECT_EQ(log[96], "out 5.7 DigOut 47|Tip of DigOut 47");
    EXPECT_EQ(log[97], "ai 0 AnalogIn 0|Tip of AnalogIn 0");
    EXPECT_EQ(log[120], "ai 23 AnalogIn 23|Tip of AnalogIn 23");
    EXPECT_EQ(log[121], "ao 0 AnalogOut 0|Tip of AnalogOut 0");
    EXPECT_EQ(log[128], "ao 7 AnalogOut 7|Tip of AnalogOut 7");
    EXPECT_EQ(log[129], "aidivide 16");
    EXPECT_EQ(log[130], "aodivide 1");
    EXPECT_EQ(log[131], "range 0 0 65536 64");
    EXPECT_EQ(log[138], "range 7 0 65536 64");
    EXPECT_EQ(log[139], "twi 0 TwiDevices 0");
    EXPECT_EQ(log[142], "twi 3 TwiDevices 3");
    EXPECT_EQ(log.back(), "tips on");
    EXPECT_TRUE(m_target.tipsActive);
}

TEST_F(LoaderTest, OrderOfSectionsAndCommentsBetweenChannelsChangeNothing)
{
    ASSERT_EQ(Load(DescriptionXml{}), nullptr);
    const std::vector<std::string> reference = m_target.log;

    DescriptionXml reordered;
    reordered.order = {"TwiDevices", "AODivide", "AnalogOut", "DigOut", "AIDivide", "AnalogIn", "DigIn"};
    reordered.comments = true;
    RecordingTarget other;
    ASSERT_EQ(::Load(m_dir.File("r.xml", reordered.Text()), other), nullptr);
    EXPECT_EQ(other.log, reference);

    RecordingTarget wide;
    ASSERT_EQ(::Load(m_dir.File("w.xml", Utf16File(DescriptionXml{}.Text())), wide), nullptr);
    EXPECT_EQ(wide.log, reference);
}

struct FailureCase {
    const char* what;
    std::function<void(DescriptionXml&)> change;
    const char16_t* message;
    int applied; // entries of the log after "tips off"
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

class LoaderFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailureTest, StopsWithItsMessageAfterTheEarlierSteps)
{
    DescriptionXml xml;
    GetParam().change(xml);
    // The very constant is thrown, not a copy of its text.
    EXPECT_EQ(Load(xml), GetParam().message);
    ASSERT_FALSE(m_target.log.empty());
    EXPECT_EQ(m_target.log.front(), "tips off");
    EXPECT_EQ(int(m_target.log.size()) - 1, GetParam().applied);
    EXPECT_FALSE(m_target.tipsActive);
}

constexpr int kDigital = 48 + 48;
constexpr int kNamed = kDigital + 24 + 8;

INSTANTIATE_TEST_SUITE_P(
    Sections, LoaderFailureTest,
    ::testing::Values(
        FailureCase{"RootCase", [](DescriptionXml& x) { x.root = "brisko"; }, kDescErrorFormat, 0},
        FailureCase{"RootOther", [](DescriptionXml& x) { x.root = "Board"; }, kDescErrorFormat, 0},
        FailureCase{"DigInMissing", [](DescriptionXml& x) { x.order.erase(x.order.begin()); }, kDescErrorDigIn, 0},
        FailureCase{"DigIn47", [](DescriptionXml& x) { x.counts["DigIn"] = 47; }, kDescErrorDigIn, 0},
        FailureCase{"DigIn49", [](DescriptionXml& x) { x.counts["DigIn"] = 49; }, kDescErrorDigIn, 0},
        FailureCase{"DigOut49", [](DescriptionXml& x) { x.counts["DigOut"] = 49; }, kDescErrorDigOut, 48},
        FailureCase{"DigOutEmpty", [](DescriptionXml& x) { x.counts["DigOut"] = 0; }, kDescErrorDigOut, 48},
        FailureCase{"AnalogIn23", [](DescriptionXml& x) { x.counts["AnalogIn"] = 23; }, kDescErrorAnalogIn, kDigital},
        FailureCase{"AnalogOut9", [](DescriptionXml& x) { x.counts["AnalogOut"] = 9; }, kDescErrorAnalogOut, kDigital + 24},
        FailureCase{"AIDivideZero", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='0'"; }, kDescErrorAIDivide, kNamed},
        FailureCase{"AIDivideNegative", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='-16'"; }, kDescErrorAIDivide, kNamed},
        FailureCase{"AIDivideNoDigits", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='x16'"; }, kDescErrorAIDivide, kNamed},
        FailureCase{"AIDivideNoValue", [](DescriptionXml& x) { x.divisors["AIDivide"] = "value='16'"; }, kDescErrorAIDivide, kNamed},
        FailureCase{"AODivideZero", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value='0'"; }, kDescErrorAODivide, kNamed + 1},
        FailureCase{"AODivideEmpty", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value=''"; }, kDescErrorAODivide, kNamed + 1},
        FailureCase{"AODivideLowest", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value='-99999999999'"; }, kDescErrorAODivide, kNamed + 1},
        FailureCase{"TwiMissing", [](DescriptionXml& x) { x.order.pop_back(); }, kDescErrorTwi, kNamed + 2 + 8},
        FailureCase{"Twi5", [](DescriptionXml& x) { x.counts["TwiDevices"] = 5; }, kDescErrorTwi, kNamed + 2 + 8}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST_F(LoaderTest, UnreadableFilesAreErrorsOpeningTheFile)
{
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"comment only", "<?xml version='1.0'?><!-- nothing -->"},
        {"unclosed", "<Brisko><DigIn></Brisko>"},
        {"mismatched end", "<Brisko></Brisco>"},
        {"binary", std::string("\x00\x01\x02", 3)},
    };
    for (const auto& [what, bytes] : cases) {
        RecordingTarget target;
        EXPECT_EQ(::Load(m_dir.File("bad.xml", bytes), target), kDescErrorOpening) << what;
        EXPECT_EQ(target.log, std::vector<std::string>{"tips off"}) << what;
    }
    RecordingTarget target;
    EXPECT_EQ(::Load(m_dir.Path() + "/missing.xml", target), kDescErrorOpening);
    EXPECT_EQ(::Load(m_dir.Path(), target), kDescErrorOpening);
}

TEST_F(LoaderTest, DivisorsAreReadLikeWcstolAndMissingOnesLeaveTheOldValue)
{
    DescriptionXml xml;
    xml.divisors["AIDivide"] = "Value=' 16abc'";
    xml.divisors["AODivide"] = "Value='+4'";
    ASSERT_EQ(Load(xml), nullptr);
    EXPECT_EQ(m_target.aiDivide, 16);
    EXPECT_EQ(m_target.aoDivide, 4);

    DescriptionXml without;
    without.order = {"DigIn", "DigOut", "AnalogIn", "AnalogOut", "TwiDevices"};
    m_target.log.clear();
    ASSERT_EQ(Load(without), nullptr);
    EXPECT_EQ(m_target.Count("aidivide"), 0);
    EXPECT_EQ(m_target.Count("aodivide"), 0);
    EXPECT_EQ(m_target.aiDivide, 16);
    // The ranges follow the divisor of the earlier load.
    EXPECT_EQ(m_target.ranges[0], (std::array<double, 3>{0, 16384, 16}));
}

struct EditCase {
    const char* divide;
    const char16_t* before;
    const char16_t* after;
    double upper;
    double step;
};

TEST_F(LoaderTest, EditTextsAboveTheNewLimitAreClampedAndRangesFollowTheDivisor)
{
    const EditCase cases[] = {
        {"1", u"70000", u"65536", 65536, 64},
        {"1", u"65536", u"65536", 65536, 64},
        {"4", u"20000", u"16384", 16384, 16},
        {"4", u"16384", u"16384", 16384, 16},
        {"4", u"  16385 volts", u"16384", 16384, 16},
        {"4", u"-20000", u"-20000", 16384, 16},
        {"4", u"", u"", 16384, 16},
        {"100", u"700", u"655", 655, 0},
        {"65537", u"1", u"0", 0, 0},
        {"2147483647", u"0", u"0", 0, 0},
    };
    for (const EditCase& c : cases) {
        RecordingTarget target;
        target.edits.fill(c.before);
        target.edits[3] = std::u16string(u"0");
        DescriptionXml xml;
        xml.divisors["AODivide"] = "Value='" + std::string(c.divide) + "'";
        ASSERT_EQ(::Load(m_dir.File("e.xml", xml.Text()), target), nullptr) << c.divide;
        const bool changed = std::u16string(c.before) != c.after;
        EXPECT_EQ(target.Count("edit "), changed ? 7 : 0) << c.divide << " " << Narrow(c.before);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(target.edits[size_t(k)], k == 3 ? u"0" : c.after) << c.divide << " " << k;
            EXPECT_EQ(target.ranges[size_t(k)], (std::array<double, 3>{0, c.upper, c.step})) << c.divide << " " << k;
        }
    }
}

TEST_F(LoaderTest, AttributesAreTakenAsWrittenAndMissingOnesAreEmpty)
{
    DescriptionXml xml;
    xml.attributes[{"DigIn", 0}] = "Tip='only a tip'";
    xml.attributes[{"DigIn", 1}] = "Name='only a name'";
    xml.attributes[{"DigIn", 2}] = "name='lower' tip='lower'";
    xml.attributes[{"DigIn", 3}] = "Name='first' Name='second' Tip='a' Tip='b'";
    xml.attributes[{"DigIn", 4}] = "Name='  spaced  ' Tip='&amp;&#65;'";
    xml.attributes[{"DigIn", 5}] = "Other='x' Name=\"double\" Tip=''";
    xml.attributes[{"TwiDevices", 2}] = "";
    ASSERT_EQ(Load(xml), nullptr);
    const std::vector<std::string>& log = m_target.log;
    EXPECT_EQ(log[1], "in 0.0 |only a tip");
    EXPECT_EQ(log[2], "in 0.1 only a name|");
    EXPECT_EQ(log[3], "in 0.2 |");
    EXPECT_EQ(log[4], "in 0.3 first|a");
    EXPECT_EQ(log[5], "in 0.4   spaced  |&amp;&#65;");
    EXPECT_EQ(log[6], "in 0.5 double|");
    EXPECT_EQ(m_target.log[m_target.log.size() - 3], "twi 2 ");
}

TEST_F(LoaderTest, FirstSectionOfANameCountsAndOtherContentIsIgnored)
{
    std::string text = DescriptionXml{}.Text();
    // A second, broken DigIn after the first and stray content under the root change nothing.
    const std::string extra = "  <DigIn><Ch Name='late'/></DigIn>\n  <Notes Value='x'>free text</Notes>\n  <?pi data?>\n";
    text.insert(text.rfind("</Brisko>"), extra);
    RecordingTarget target;
    ASSERT_EQ(::Load(m_dir.File("x.xml", text), target), nullptr);
    EXPECT_EQ(target.log[1], "in 0.0 DigIn 0|Tip of DigIn 0");
    EXPECT_EQ(target.Count("in "), 48);
}

TEST(ReadDecimal32Test, ReadsAsWcstolWithThirtyTwoBitLimits)
{
    const std::pair<std::u16string_view, int32_t> cases[] = {
        {u"16", 16},
        {u" 16abc", 16},
        {u"\t\n\v\f\r 42", 42},
        {u"+7", 7},
        {u"-5", -5},
        {u"", 0},
        {u"abc", 0},
        {u"-", 0},
        {u"+-1", 0},
        {u"- 1", 0},
        {u"1 2", 1},
        {u"007", 7},
        {u"2147483647", INT32_MAX},
        {u"2147483648", INT32_MAX},
        {u"99999999999999999999999999", INT32_MAX},
        {u"-2147483648", INT32_MIN},
        {u"-2147483649", INT32_MIN},
        {u"-99999999999999999999999999", INT32_MIN},
        {u"\u00A016", 0},   // no-break space is not leading white space
        {u"\u0661\u0662", 0}, // other digits are not decimal digits here
        {u"１２", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ReadDecimal32(text), value) << Narrow(text);
}

} // namespace

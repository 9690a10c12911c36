// The loader against a recording target: what each step applies, in which order, where a
// failure stops and which message it throws; the wcstol-like reading of the divisors.
#include "descriptions/description_loader.h"
#include "tests/descriptions/description_xml.h"
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <clocale>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace desctest;

namespace {

// Makes UTF-16 text printable and comparable as a plain string. Every unit outside ASCII becomes
// one '?', so a surrogate pair gives two and different characters can look alike.
std::string Narrow(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// Stands in for the user interface: each setter appends one line to the log, so a test can compare
// the whole sequence of calls. The divisors, edit texts and ranges are also kept as values,
// because the loader reads some of them back and some tests check them directly.
class RecordingTarget final : public DescriptionTarget {
public:
    // "0" lies within every limit a divisor can produce, so a load leaves these texts alone and
    // the log has no edit lines unless a test sets others.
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
    // Handed back to the loader, which is how a file without an AODivide element still gets ranges
    // that match the divisor of an earlier load.
    int32_t AODivide() const override { return aoDivide; }
    // at() throws std::out_of_range for a channel outside 0 to 7. Outcome does not catch that
    // type, so a wrong index fails the test instead of passing as a load error.
    std::u16string AoEditText(int k) const override { return edits.at(size_t(k)); }
    void SetAoEditText(int k, std::u16string_view text) override
    {
        edits.at(size_t(k)) = std::u16string(text);
        log.push_back("edit " + std::to_string(k) + " " + Narrow(text));
    }
    // The log line cuts the numbers to integers for easy reading; tests that need the exact
    // doubles look in ranges.
    void SetAoRangeStep(int k, double lower, double upper, double step) override
    {
        ranges.at(size_t(k)) = {lower, upper, step};
        log.push_back("range " + std::to_string(k) + " " + std::to_string(int(lower)) + " " + std::to_string(int(upper))
                      + " " + std::to_string(int(step)));
    }
    void SetTwiDeviceName(int j, std::u16string_view name) override { log.push_back("twi " + std::to_string(j) + " " + Narrow(name)); }

    // rfind with position 0 matches at the start of an entry only. Keep the trailing space in a
    // prefix where names overlap: "ai" would also count the "aidivide" lines.
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> log;
    // Starts as true so that a failed load, which leaves the tips off, can be told from one that
    // did not touch them.
    bool tipsActive = true;
    int32_t aiDivide = 1;
    int32_t aoDivide = 1;
    std::array<std::u16string, 8> edits;
    std::array<std::array<double, 3>, 8> ranges{};
};

// What a load threw; a message of none when it succeeded.
DescriptionError Outcome(const std::string& path, RecordingTarget& target)
{
    // Only DescriptionError is turned into a result; another exception type passes through and
    // fails the test.
    try {
        LoadDescriptionFile(path, target);
    } catch (const DescriptionError& e) {
        return e;
    }
    return {nullptr, {}};
}

const char16_t* Load(const std::string& path, RecordingTarget& target)
{
    // The returned pointer stays usable after the temporary error is gone, because messages are
    // constants rather than text owned by the error.
    return Outcome(path, target).message;
}

// GoogleTest builds a new fixture for each test, so the directory and the target start fresh. Two
// loads within one test share them, which some tests use to check what the first one leaves
// behind.
class LoaderTest : public ::testing::Test {
protected:
    // This member hides the free function of the same name, so the tests write ::Load when they
    // pass their own path and target. It writes the same d.xml each time, replacing the earlier
    // contents.
    const char16_t* Load(const DescriptionXml& xml) { return ::Load(m_dir.File("d.xml", xml.Text()), m_target); }

    ScratchDir m_dir;
    RecordingTarget m_target;
};

TEST_F(LoaderTest, CompleteFileAppliesEveryStepInOrder)
{
    ASSERT_EQ(Load(DescriptionXml{}), nullptr);
    const std::vector<std::string>& log = m_target.log;
    // One entry for tips off, 48 + 48 + 24 + 8 channels, 2 divisors, 8 ranges, 4 device names and
    // tips on: 144 in total. Edit texts add nothing, as they start at "0".
    ASSERT_EQ(log.size(), 1u + 48 + 48 + 24 + 8 + 2 + 8 + 4 + 1);
    EXPECT_EQ(log.front(), "tips off");
    EXPECT_EQ(log[1], "in 0.0 DigIn 0|Tip of DigIn 0");
    // Eight channels make a port: channel 13 is port 13 / 8 = 1, bit 13 % 8 = 5. The leading 1
    // skips the "tips off" entry.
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
    // The ranges come after both divisors because they depend on the output divisor; with 1 the
    // upper limit is 65536 and the step 64.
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
    // A new target keeps the first load's log out of the comparison, so equal logs mean that the
    // order comes from the loader and not from the file.
    RecordingTarget other;
    ASSERT_EQ(::Load(m_dir.File("r.xml", reordered.Text()), other), nullptr);
    EXPECT_EQ(other.log, reference);

    // The same description in UTF-16 with a byte-order mark must give the same calls as the plain
    // ASCII file.
    RecordingTarget wide;
    ASSERT_EQ(::Load(m_dir.File("w.xml", Utf16File(DescriptionXml{}.Text())), wide), nullptr);
    EXPECT_EQ(wide.log, reference);
}

// One defect applied to an otherwise complete description. The name also becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct FailureCase {
    const char* what;
    std::function<void(DescriptionXml&)> change;
    const char16_t* message;
    int applied; // entries of the log after "tips off"
    const char16_t* detail;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.what;
}

// Joins the file and target helpers of LoaderTest with the parameter access that TEST_P needs.
class LoaderFailureTest : public LoaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailureTest, StopsWithItsMessageAfterTheEarlierSteps)
{
    DescriptionXml xml;
    GetParam().change(xml);
    // Outcome is used instead of the fixture's Load because the detail is checked too, not just
    // the message.
    const DescriptionError e = Outcome(m_dir.File("d.xml", xml.Text()), m_target);
    // The very constant is thrown, not a copy of its text.
    EXPECT_EQ(e.message, GetParam().message);
    EXPECT_EQ(Narrow(e.detail), Narrow(GetParam().detail));
    // An assertion that ends the test here, since calling front() on an empty log would be
    // undefined.
    ASSERT_FALSE(m_target.log.empty());
    EXPECT_EQ(m_target.log.front(), "tips off");
    EXPECT_EQ(int(m_target.log.size()) - 1, GetParam().applied);
    // The tips are not switched back on after an error, which is also why "tips on" is missing
    // from the counts.
    EXPECT_FALSE(m_target.tipsActive);
}

// Entries logged before a later step fails: 96 once the digital sections are done, 128 once all
// named channels are. A bad AODivide comes one later, after the AIDivide entry, and a TwiDevices
// error after 128 + 2 + 8 = 138.
constexpr int kDigital = 48 + 48;
constexpr int kNamed = kDigital + 24 + 8;

// A section's element count is checked before its first channel is applied, so 49 outputs leave
// just the 48 inputs in the log. Element and attribute names are case-sensitive: <brisko> is
// refused and a lower-case value counts as missing. The huge negative AODivide saturates when read
// and is still below 1, so it fails the same check as 0.
INSTANTIATE_TEST_SUITE_P(
    Sections, LoaderFailureTest,
    ::testing::Values(
        FailureCase{"RootCase", [](DescriptionXml& x) { x.root = "brisko"; }, kDescErrorFormat, 0,
                    u"The root element is <brisko>; expected <Brisko>."},
        FailureCase{"RootOther", [](DescriptionXml& x) { x.root = "Board"; }, kDescErrorFormat, 0,
                    u"The root element is <Board>; expected <Brisko>."},
        FailureCase{"DigInMissing", [](DescriptionXml& x) { x.order.erase(x.order.begin()); }, kDescErrorDigIn, 0,
                    u"No <DigIn> element under <Brisko>; expected one with 48 channel elements."},
        FailureCase{"DigIn47", [](DescriptionXml& x) { x.counts["DigIn"] = 47; }, kDescErrorDigIn, 0,
                    u"<DigIn> holds 47 channel elements; expected 48."},
        FailureCase{"DigIn49", [](DescriptionXml& x) { x.counts["DigIn"] = 49; }, kDescErrorDigIn, 0,
                    u"<DigIn> holds 49 channel elements; expected 48."},
        FailureCase{"DigOut49", [](DescriptionXml& x) { x.counts["DigOut"] = 49; }, kDescErrorDigOut, 48,
                    u"<DigOut> holds 49 channel elements; expected 48."},
        FailureCase{"DigOutEmpty", [](DescriptionXml& x) { x.counts["DigOut"] = 0; }, kDescErrorDigOut, 48,
                    u"<DigOut> holds 0 channel elements; expected 48."},
        FailureCase{"AnalogIn23", [](DescriptionXml& x) { x.counts["AnalogIn"] = 23; }, kDescErrorAnalogIn, kDigital,
                    u"<AnalogIn> holds 23 channel elements; expected 24."},
        FailureCase{"AnalogOut9", [](DescriptionXml& x) { x.counts["AnalogOut"] = 9; }, kDescErrorAnalogOut, kDigital + 24,
                    u"<AnalogOut> holds 9 channel elements; expected 8."},
        FailureCase{"AIDivideZero", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='0'"; }, kDescErrorAIDivide, kNamed,
                    u"<AIDivide Value=\"0\">: expected a whole number of 1 or more."},
        FailureCase{"AIDivideNegative", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='-16'"; }, kDescErrorAIDivide, kNamed,
                    u"<AIDivide Value=\"-16\">: expected a whole number of 1 or more."},
        FailureCase{"AIDivideNoDigits", [](DescriptionXml& x) { x.divisors["AIDivide"] = "Value='x16'"; }, kDescErrorAIDivide, kNamed,
                    u"<AIDivide Value=\"x16\">: expected a whole number of 1 or more."},
        FailureCase{"AIDivideNoValue", [](DescriptionXml& x) { x.divisors["AIDivide"] = "value='16'"; }, kDescErrorAIDivide, kNamed,
                    u"<AIDivide> has no Value attribute; expected a whole number of 1 or more."},
        FailureCase{"AODivideZero", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value='0'"; }, kDescErrorAODivide, kNamed + 1,
                    u"<AODivide Value=\"0\">: expected a whole number of 1 or more."},
        FailureCase{"AODivideEmpty", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value=''"; }, kDescErrorAODivide, kNamed + 1,
                    u"<AODivide Value=\"\">: expected a whole number of 1 or more."},
        FailureCase{"AODivideLowest", [](DescriptionXml& x) { x.divisors["AODivide"] = "Value='-99999999999'"; }, kDescErrorAODivide, kNamed + 1,
                    u"<AODivide Value=\"-99999999999\">: expected a whole number of 1 or more."},
        FailureCase{"TwiMissing", [](DescriptionXml& x) { x.order.pop_back(); }, kDescErrorTwi, kNamed + 2 + 8,
                    u"No <TwiDevices> element under <Brisko>; expected one with 4 channel elements."},
        FailureCase{"Twi5", [](DescriptionXml& x) { x.counts["TwiDevices"] = 5; }, kDescErrorTwi, kNamed + 2 + 8,
                    u"<TwiDevices> holds 5 channel elements; expected 4."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

// The bytes are a std::string and not a C string because some rows hold zero bytes, which would
// end a C string early.
struct TextCase {
    const char* what;
    std::string bytes;
    const char16_t* detail;
};

// Texts that are no description: the parser's message with its line and column where it gave one.
TEST_F(LoaderTest, TextsThatDoNotParseAreErrorsOpeningTheFileWithTheParsersReason)
{
    const TextCase cases[] = {
        {"empty", "", u"The file holds no XML element."},
        {"comment only", "<?xml version='1.0'?><!-- nothing -->", u"The text does not parse as XML."},
        {"blank", " \n\t\n", u"The file holds no XML element."},
        {"not XML", "Name,Tip\nStart,Start push button\n", u"The file holds no XML element."},
        {"binary", std::string("\x00\x01\x02", 3), u"The file holds no XML element."},
        {"unclosed", "<Brisko><DigIn></Brisko>", u"Line 1, column 25: '<DigIn> ... </Brisko>' is not well-formed."},
        {"mismatched end", "<?xml version='1.0'?>\n<Brisko>\n  <DigIn>\n  </DigOut>\n</Brisko>\n",
         u"Line 4, column 12: '<DigIn> ... </DigOut>' is not well-formed."},
        {"CR LF and lone CR", "<Brisko>\r\n\r<DigIn>\r\n    </DigOut>", u"Line 4, column 14: '<DigIn> ... </DigOut>' is not well-formed."},
        {"slash in a start tag", "<Brisko>\n\t<DigIn/ >", u"Line 2, column 9: Element must be closed."},
        {"end tag cut short", "<Brisko>\n</Bris", u"Line 2, column 3: Element <Brisko> not closed"},
        {"attribute", "<Brisko>\n<DigIn Name></DigIn></Brisko>", u"Line 2, column 8: Attribute has error"},
        {"second run of text", "<Brisko>text<DigIn/>more</Brisko>", u"The text does not parse as XML."},
        {"UTF-16", Utf16File("<Brisko>\n <DigIn></Brisk>"), u"Line 2, column 17: '<DigIn> ... </Brisk>' is not well-formed."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new target per row, so the log must hold exactly the one entry made before the file
        // was parsed.
        RecordingTarget target;
        const DescriptionError e = Outcome(m_dir.File("bad.xml", c.bytes), target);
        EXPECT_EQ(e.message, kDescErrorOpening);
        EXPECT_EQ(Narrow(e.detail), Narrow(c.detail));
        EXPECT_EQ(target.log, std::vector<std::string>{"tips off"});
    }
}

TEST_F(LoaderTest, ACharacterBeyondSixteenBitsIsOneColumn)
{
    // U+1F600 in UTF-16 (a surrogate pair) ahead of the error on its line.
    std::string bytes = "\xFF\xFE";
    // Building a std::u16string drops the literal's terminating zero, which a loop over the bare
    // array would write into the file. Utf16File cannot serve here, since it puts a zero high byte
    // behind every character.
    for (char16_t c : std::u16string(u"<Brisko>\n<A N='\U0001F600'></B>")) {
        // Low byte first, to match the little-endian byte-order mark above.
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    RecordingTarget target;
    // The second line has 13 characters when the pair counts as one, so the place behind </B> is
    // column 14; counting its two units separately would give 15.
    EXPECT_EQ(Narrow(Outcome(m_dir.File("wide.xml", bytes), target).detail), "Line 2, column 14: '<A> ... </B>' is not well-formed.");
}

TEST_F(LoaderTest, AUtf8ByteOrderMarkIsNamedWhereTheLocaleReadsIt)
{
    // Copied into a string because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    RecordingTarget target;
    const DescriptionError e = Outcome(m_dir.File("bom.xml", "\xEF\xBB\xBF" + DescriptionXml{}.Text()), target);
    // Restored before the checks, because the locale belongs to the whole process and later tests
    // would otherwise run under this one.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(e.message, kDescErrorOpening);
    EXPECT_EQ(Narrow(e.detail), "The file holds no XML element. It begins with a UTF-8 byte-order mark: save it without one, or as UTF-16.");
}

// A file that cannot be read: its path and the system's reason.
void ExpectUnreadable(const std::string& path, const std::string& reason)
{
    // Names the path in failures reported from this helper, which is called for several files.
    SCOPED_TRACE(path);
    RecordingTarget target;
    const DescriptionError e = Outcome(path, target);
    EXPECT_EQ(e.message, kDescErrorOpening);
    // The detail is the path, a colon and the reason. Narrow turns other characters into '?', so
    // the comparison needs an ASCII path.
    EXPECT_EQ(Narrow(e.detail), path + ": " + reason);
    EXPECT_EQ(target.log, std::vector<std::string>{"tips off"});
}

TEST_F(LoaderTest, FilesThatCannotBeReadAreErrorsOpeningTheFileWithTheSystemsReason)
{
    const std::string big = m_dir.File("big.xml", "");
    // Extends the empty file to one byte over the limit without the test having to build or write
    // that much content.
    std::filesystem::resize_file(big, kXMaxFileBytes + 1);
    const std::pair<std::string, std::string> cases[] = {
        {m_dir.Path() + "/missing.xml", "No such file or directory"},
        {m_dir.Path(), "Is a directory"},
        {big, "larger than 64 MiB, the most a description file may be"},
    };
    for (const auto& [path, reason] : cases)
        ExpectUnreadable(path, reason);
}

#ifndef _WIN32
// Windows has neither FIFOs nor a mode that takes the owner's reading away.
TEST_F(LoaderTest, FifosAndFilesWithoutReadAccessAreErrorsOpeningTheFile)
{
    // Nothing opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    const std::string fifo = m_dir.Path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectUnreadable(fifo, "not a regular file");
    const std::string locked = m_dir.File("locked.xml", DescriptionXml{}.Text());
    // Mode 0 takes away the read permission of the owner as well.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Whoever may read any file (root) reads this one too.
    if (access(locked.c_str(), R_OK) != 0)
        ExpectUnreadable(locked, "Permission denied");
}
#endif

TEST(PlaceInTextTest, LinesEndAtEveryKindOfBreakAndPairsAreOneColumn)
{
    const struct {
        std::u16string_view text;
        std::size_t index;
        TextPlace place;
    } cases[] = {
        {u"", 0, {1, 1}},
        {u"abc", 2, {1, 3}},
        {u"abc", 99, {1, 4}},
        {u"a\nb", 2, {2, 1}},
        {u"a\r\nb", 3, {2, 1}},
        {u"a\r\nb", 2, {1, 3}},
        {u"a\rb", 2, {2, 1}},
        {u"\n\n\r\r\n x", 6, {5, 2}},
        {u"\tx", 1, {1, 2}},
        {u"\U0001F600x", 2, {1, 2}},
        {u"\U0001F600x", 1, {1, 2}},
    };
    for (const auto& c : cases) {
        const TextPlace place = PlaceInText(c.text, c.index);
        EXPECT_EQ(place.line, c.place.line) << Narrow(c.text) << " at " << c.index;
        EXPECT_EQ(place.column, c.place.column) << Narrow(c.text) << " at " << c.index;
    }
}

TEST_F(LoaderTest, DivisorsAreReadLikeWcstolAndMissingOnesLeaveTheOldValue)
{
    // Leading space, an explicit plus sign and trailing letters are accepted around the digits.
    DescriptionXml xml;
    xml.divisors["AIDivide"] = "Value=' 16abc'";
    xml.divisors["AODivide"] = "Value='+4'";
    ASSERT_EQ(Load(xml), nullptr);
    EXPECT_EQ(m_target.aiDivide, 16);
    EXPECT_EQ(m_target.aoDivide, 4);

    DescriptionXml without;
    without.order = {"DigIn", "DigOut", "AnalogIn", "AnalogOut", "TwiDevices"};
    // Clears the log but not the divisors, so the counts below cover the second load alone while
    // the values 16 and 4 are still there to be kept.
    m_target.log.clear();
    ASSERT_EQ(Load(without), nullptr);
    EXPECT_EQ(m_target.Count("aidivide"), 0);
    EXPECT_EQ(m_target.Count("aodivide"), 0);
    EXPECT_EQ(m_target.aiDivide, 16);
    // The ranges follow the divisor of the earlier load.
    EXPECT_EQ(m_target.ranges[0], (std::array<double, 3>{0, 16384, 16}));
}

// One output divisor with the edit text before and after the load and the range expected from it.
// Limit and step are whole-number quotients of 65536 and 64: a divisor of 100 gives 655 and 0.
struct EditCase {
    const char* divide;
    const char16_t* before;
    const char16_t* after;
    double upper;
    double step;
};

TEST_F(LoaderTest, EditTextsAboveTheNewLimitAreClampedAndRangesFollowTheDivisor)
{
    // Only a number above the new limit is replaced, and then the whole text goes: "  16385 volts"
    // becomes "16384". A value equal to the limit, a negative one and an empty text stay as they
    // are. With 65537 the limit is 0, so even 1 is cut.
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
        // Channel 3 holds a value that needs no change, to show that the decision is made for each
        // channel and not for all eight together.
        target.edits[3] = std::u16string(u"0");
        DescriptionXml xml;
        xml.divisors["AODivide"] = "Value='" + std::string(c.divide) + "'";
        ASSERT_EQ(::Load(m_dir.File("e.xml", xml.Text()), target), nullptr) << c.divide;
        const bool changed = std::u16string(c.before) != c.after;
        // Seven writes, as channel 3 is left out, or none at all: a text within the limit must not
        // be written back, not even unchanged.
        EXPECT_EQ(target.Count("edit "), changed ? 7 : 0) << c.divide << " " << Narrow(c.before);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(target.edits[size_t(k)], k == 3 ? u"0" : c.after) << c.divide << " " << k;
            EXPECT_EQ(target.ranges[size_t(k)], (std::array<double, 3>{0, c.upper, c.step})) << c.divide << " " << k;
        }
    }
}

// The first of two equal attribute names wins, names are case-sensitive, surrounding spaces stay,
// and entities such as &amp; are not decoded.
TEST_F(LoaderTest, AttributesAreTakenAsWrittenAndMissingOnesAreEmpty)
{
    DescriptionXml xml;
    xml.attributes[{"DigIn", 0}] = "Tip='only a tip'";
    xml.attributes[{"DigIn", 1}] = "Name='only a name'";
    xml.attributes[{"DigIn", 2}] = "name='lower' tip='lower'";
    xml.attributes[{"DigIn", 3}] = "Name='first' Name='second' Tip='a' Tip='b'";
    xml.attributes[{"DigIn", 4}] = "Name='  spaced  ' Tip='&amp;&#65;'";
    xml.attributes[{"DigIn", 5}] = "Other='x' Name=\"double\" Tip=''";
    // Replaces the generated attributes with nothing, leaving a bare channel element that still
    // counts towards the section's four.
    xml.attributes[{"TwiDevices", 2}] = "";
    ASSERT_EQ(Load(xml), nullptr);
    const std::vector<std::string>& log = m_target.log;
    EXPECT_EQ(log[1], "in 0.0 |only a tip");
    EXPECT_EQ(log[2], "in 0.1 only a name|");
    EXPECT_EQ(log[3], "in 0.2 |");
    EXPECT_EQ(log[4], "in 0.3 first|a");
    EXPECT_EQ(log[5], "in 0.4   spaced  |&amp;&#65;");
    EXPECT_EQ(log[6], "in 0.5 double|");
    // Counted from the end, where the last entries are twi 2, twi 3 and tips on.
    EXPECT_EQ(m_target.log[m_target.log.size() - 3], "twi 2 ");
}

TEST_F(LoaderTest, FirstSectionOfANameCountsAndOtherContentIsIgnored)
{
    std::string text = DescriptionXml{}.Text();
    // A second, broken DigIn after the first and stray content under the root change nothing.
    const std::string extra = "  <DigIn><Ch Name='late'/></DigIn>\n  <Notes Value='x'>free text</Notes>\n  <?pi data?>\n";
    // rfind places the extra content just before the root's closing tag, behind the complete
    // sections. The second DigIn has one channel, so the load would fail its count of 48 if that
    // one were used.
    text.insert(text.rfind("</Brisko>"), extra);
    RecordingTarget target;
    ASSERT_EQ(::Load(m_dir.File("x.xml", text), target), nullptr);
    EXPECT_EQ(target.log[1], "in 0.0 DigIn 0|Tip of DigIn 0");
    EXPECT_EQ(target.Count("in "), 48);
}

// Values beyond 32 bits stop at INT32_MAX or INT32_MIN. wcstol itself returns a long, which is 64
// bits wide on some platforms, so the limits need their own rows.
TEST(ReadDecimal32Test, ReadsAsWcstolWithThirtyTwoBitLimits)
{
    // A single sign may stand directly before the digits, so "+-1" and "- 1" both read as 0. Each
    // limit has a row for itself and one for the value just beyond it, to catch an overflow in the
    // last digit.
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

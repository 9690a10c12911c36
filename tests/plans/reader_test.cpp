// The plan reader: every step read into the plan, texts in every encoding a plan file may have,
// and a table of bad plans, each refused with its line, column, element, attribute and reason.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "plans/plan_reader.h"
#include "tests/support/temp_dir.h"

namespace {

// Takes the characters as they are, without a terminating zero, so a test decides about every byte
// the reader sees.
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The second argument is the name a plan gets when its TestPlan element has no name attribute;
// ReadsEveryStepAndItsDefaults relies on it being "default".
PlanReadResult Read(std::string_view text) { return ReadPlanBytes(Bytes(text), "default"); }

// Line and column of the first occurrence of `at` in the ASCII text, counted by hand.
std::pair<unsigned, unsigned> PlaceOf(std::string_view text, std::string_view at)
{
    const size_t index = text.find(at);
    EXPECT_NE(index, std::string_view::npos) << at;
    unsigned line = 1, column = 1;
    for (size_t i = 0; i < index; ++i) {
        // The line feed belongs to the line it ends. A searched text that begins with one
        // therefore gives the column just after the last character of that line, which is how the
        // table names the place behind a wrong end tag.
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// A plan of one test around the given steps.
std::string Plan(std::string_view steps)
{
    return "<TestPlan name=\"p\">\n  <Test name=\"t\">\n    " + std::string(steps) + "\n  </Test>\n</TestPlan>\n";
}

TEST(PlanReader, ReadsTheExample)
{
    // The example is a real file from the directory the build passes in, so a change to its first
    // test, its name or its first steps has to be matched here.
    const PlanReadResult r = ReadPlanFile(std::string(PLAN_EXAMPLES_DIR) + "/board-check.xml");
    ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
    EXPECT_EQ(r.plan->name, "Board check");
    EXPECT_FALSE(r.plan->stopOnFailure);
    // Further tests may be added to the example, so only a lower bound is held. Both size checks
    // are assertions because the code below indexes into the vectors.
    ASSERT_GE(r.plan->tests.size(), 4u);
    const PlanTest& first = r.plan->tests.front();
    EXPECT_EQ(first.name, "Digital loopback, ports 0 to 5");
    ASSERT_EQ(first.steps.size(), 12u);
    // If the step was read as another kind, std::get throws and the test fails, so no field of a
    // wrong type is compared.
    const auto& write = std::get<PlanWrite>(first.steps[0].action);
    EXPECT_EQ(write.id, VarId(IO_DIG_OUT, 0));
    EXPECT_EQ(write.value, 0x55u);
    const auto& expect = std::get<PlanExpect>(first.steps[6].action);
    EXPECT_EQ(expect.id, VarId(IO_DIG_IN, 0));
    EXPECT_EQ(expect.value, 0x55u);
    EXPECT_EQ(expect.timeoutMs, 1000u);
    EXPECT_TRUE(expect.hex);
    // With one step to a line and the first right below the Test tag, step index 6 stands seven
    // lines below it.
    EXPECT_EQ(first.steps[6].line, first.line + 7);
}

TEST(PlanReader, ReadsEveryStepAndItsDefaults)
{
    const std::string text = "<?xml version=\"1.0\"?>\n"
                             "<TestPlan stop-on-failure=\"true\">\n"
                             "  <!-- comments and instructions stand anywhere -->\n"
                             "  <Test name=\"all\">\n"
                             "    <Write var=\"IO_ANALOG_OUT[7]\" value=\"4660\"/>\n"
                             "    <Write var=\" RTC_TIME \" value=\" 0x10 \"/>\n"
                             "    <Expect var=\"IO_ANALOG_IN[7]\" min=\"4000\" max=\"5000\"/>\n"
                             "    <Expect var=\"CALIBRATION\" min=\"0x200000\" mask=\"0x3E00000\" timeout-ms=\"250\"/>\n"
                             "    <Expect var=\"XBUS_LINES\" max=\"3\"/>\n"
                             "    <SelfTest test=\"can1\"/>\n"
                             "    <SelfTest test=\"twi3\" expect=\"NO RESPONSE\" timeout-s=\"2.5\"/>\n"
                             "    <Wait ms=\"0\"></Wait>\n"
                             "  </Test>\n"
                             "</TestPlan>\n";
    const PlanReadResult r = Read(text);
    ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
    EXPECT_EQ(r.plan->name, "default");
    EXPECT_TRUE(r.plan->stopOnFailure);
    ASSERT_EQ(r.plan->tests.size(), 1u);
    const std::vector<PlanStep>& s = r.plan->tests[0].steps;
    ASSERT_EQ(s.size(), 8u);

    // The reader stores the size of the variable beside the value: 2 bytes for the analog output,
    // 4 for the clock.
    const auto& w0 = std::get<PlanWrite>(s[0].action);
    EXPECT_EQ(w0.id, VarId(IO_ANALOG_OUT, 7));
    EXPECT_EQ(w0.size, 2u);
    EXPECT_EQ(w0.value, 4660u);
    // Blanks around the variable name and around the number are dropped, and 0x10 is read as 16.
    const auto& w1 = std::get<PlanWrite>(s[1].action);
    EXPECT_EQ(w1.id, VarId(RTC_TIME));
    EXPECT_EQ(w1.size, 4u);
    EXPECT_EQ(w1.value, 16u);

    const auto& range = std::get<PlanExpect>(s[2].action);
    EXPECT_EQ(range.min, 4000u);
    EXPECT_EQ(range.max, 5000u);
    // What the plan leaves out stays unset rather than zero, so a missing value can be told from a
    // value of 0. The hex flag is off because both bounds are written in decimal, and the
    // condition text below uses the same notation.
    EXPECT_FALSE(range.value || range.mask || range.hex);
    // Without timeout-ms an Expect gets a timeout of 0.
    EXPECT_EQ(range.timeoutMs, 0u);
    EXPECT_EQ(PlanConditionText(range), "4000 to 5000");
    // The mask covers bits 21 to 25, and the value seen is masked before it is compared. 17 << 21
    // is 0x2200000, lies wholly under the mask and is above the minimum of 0x200000. 0x1FFFFF has
    // only bits 0 to 20, so 0 is left and the condition fails; the text shows both the raw and the
    // masked value.
    const auto& masked = std::get<PlanExpect>(s[3].action);
    EXPECT_EQ(masked.mask, 0x3E00000u);
    EXPECT_TRUE(masked.hex);
    EXPECT_EQ(masked.timeoutMs, 250u);
    EXPECT_EQ(PlanConditionText(masked), "at least 0x200000 under mask 0x3E00000");
    EXPECT_TRUE(PlanHolds(masked, 17u << 21));
    EXPECT_FALSE(PlanHolds(masked, 0x1FFFFF));
    EXPECT_EQ(PlanSeenText(masked, 0x1FFFFF), "0x1FFFFF (0x0 under the mask)");
    EXPECT_EQ(std::get<PlanExpect>(s[4].action).id, VarId(XBUS_LINES));

    // A self-test is turned into two variables, one to select the test and one to read its state,
    // with the numbers to write and to wait for. Without the optional attributes it must reach
    // state 2 within 30 s.
    const auto& can1 = std::get<PlanSelfTest>(s[5].action);
    EXPECT_EQ(can1.test, "can1");
    EXPECT_EQ(can1.selectId, VarId(COMM_TEST_SELECT));
    EXPECT_EQ(can1.stateId, VarId(COMM_TEST_STATE));
    EXPECT_EQ(can1.selection, 2u);
    EXPECT_EQ(can1.expect, 2u);
    EXPECT_EQ(can1.timeoutMs, 30000u);
    // The twi tests use their own pair of variables. NO RESPONSE is state 4, and the 2.5 s of the
    // attribute are kept as 2500 ms.
    const auto& twi3 = std::get<PlanSelfTest>(s[6].action);
    EXPECT_EQ(twi3.selectId, VarId(TWI_TEST_SELECT));
    EXPECT_EQ(twi3.stateId, VarId(TWI_TEST_STATE));
    EXPECT_EQ(twi3.selection, 4u);
    EXPECT_EQ(twi3.expect, 4u);
    EXPECT_EQ(twi3.timeoutMs, 2500u);
    // A wait of 0 ms is accepted, and so is a separate end tag with nothing before it.
    EXPECT_EQ(std::get<PlanWait>(s[7].action).ms, 0u);
    for (size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(s[i].line, 5 + i);
}

TEST(PlanReader, NamesTakeTheReferencesOfXml)
{
    // References are decoded once: "&amp;amp;" gives "&amp;" and not "&". An unknown name, a bare
    // ampersand, the number 0 and a lone surrogate have no character to stand for, so they stay in
    // the name as written.
    const PlanReadResult r = Read("<TestPlan name=\"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#x263A;&#65; &amp;amp; "
                                  "&nope; & &#0; &#xD800;\"><Test name='x\"y'><Wait ms=\"1\"/></Test></TestPlan>");
    ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
    // The literal is split before the A, because a hexadecimal escape takes as many hex digits as
    // follow and would swallow it.
    EXPECT_EQ(r.plan->name, "a <b> & \"c\" 'd' \xE2\x98\xBA" "A &amp; &nope; & &#0; &#xD800;");
    EXPECT_EQ(r.plan->tests[0].name, "x\"y");
}

// The same plan as UTF-16 with its mark, as UTF-8 with its mark in any locale, and as 8-bit
// text in a UTF-8 locale: the same names, in UTF-8.
TEST(PlanReader, ReadsEveryEncodingOfAFile)
{
    const std::u16string text = u"<TestPlan name=\"Zkou\u0161ka \u263A\"><Test name=\"\u010Cidla\"><Wait ms=\"5\"/></Test></TestPlan>";
    std::vector<uint8_t> utf16{0xFF, 0xFE};
    // The mark FF FE announces the low byte first, so U+0161 is stored as 61 01.
    for (char16_t c : text) {
        utf16.push_back(static_cast<uint8_t>(c & 0xFF));
        utf16.push_back(static_cast<uint8_t>(c >> 8));
    }
    const std::string utf8 = "<TestPlan name=\"Zkou\xC5\xA1ka \xE2\x98\xBA\"><Test name=\"\xC4\x8C" "idla\"><Wait ms=\"5\"/></Test></TestPlan>";
    std::vector<uint8_t> marked{0xEF, 0xBB, 0xBF};
    marked.insert(marked.end(), utf8.begin(), utf8.end());

    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is changed.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"UTF-16", utf16}};
    // Both files are read in the C locale, which says nothing about UTF-8, so their marks alone
    // must be enough to find the encoding.
    std::setlocale(LC_ALL, "C");
    files.emplace_back("UTF-8 with its mark in the C locale", marked);
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const PlanReadResult r = ReadPlanBytes(bytes, "d");
        ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
        EXPECT_EQ(r.plan->name, "Zkou\xC5\xA1ka \xE2\x98\xBA");
        EXPECT_EQ(r.plan->tests[0].name, "\xC4\x8C" "idla");
    }
    // The text without a mark depends on the locale for its encoding. setlocale returns null where
    // C.UTF-8 is not installed, and this part is then left out.
    if (std::setlocale(LC_ALL, "C.UTF-8")) {
        const PlanReadResult r = ReadPlanBytes(Bytes(utf8), "d");
        ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
        EXPECT_EQ(r.plan->name, "Zkou\xC5\xA1ka \xE2\x98\xBA");
    }
    // The locale belongs to the whole process and would otherwise carry over into the tests that
    // run later.
    std::setlocale(LC_ALL, saved.c_str());
}

// One bad plan and the error it must give. Element and attribute are compared exactly, so an empty
// string says that the error names none, as when the text is not well-formed XML. The reason needs
// only to contain the given part.
struct BadPlan {
    std::string text;
    std::string at; // the text at the place reported
    std::string element;
    std::string attribute;
    std::string reason; // a part of the reason
};

// GoogleTest finds this function by the type of its argument and shows the reason for a table
// entry; without it a failure would print the bytes of the struct.
void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.reason; }

// Adds nothing to its base; it gives the table a suite name and a parameter type.
class PlanReaderRefuses : public ::testing::TestWithParam<BadPlan> {};

TEST_P(PlanReaderRefuses, WithLineColumnElementAttributeAndReason)
{
    const BadPlan& c = GetParam();
    const PlanReadResult r = Read(c.text);
    // The error is compared only once the plan is known to be refused; a plan that was accepted
    // ends the test here and prints its text.
    ASSERT_FALSE(r.plan) << c.text;
    // The expected position is worked out from the text itself, so an entry needs no line or
    // column numbers.
    const auto [line, column] = PlaceOf(c.text, c.at);
    EXPECT_EQ(r.error.line, line) << PlanErrorText(r.error);
    EXPECT_EQ(r.error.column, column) << PlanErrorText(r.error);
    EXPECT_EQ(r.error.element, c.element) << PlanErrorText(r.error);
    EXPECT_EQ(r.error.attribute, c.attribute) << PlanErrorText(r.error);
    EXPECT_NE(r.error.reason.find(c.reason), std::string::npos) << PlanErrorText(r.error);
    // One line, fit for a terminal and a log.
    EXPECT_EQ(PlanErrorText(r.error).find_first_of("\n\r"), std::string::npos) << PlanErrorText(r.error);
}

// A missing attribute is reported at the start of its element, a bad one at its own name, and
// stray text at the element that holds it. The duplicate test searches for its Test tag together
// with the second Wait, since the tag alone would be found at the first test. Numbers are held to
// the variable and the mask: 0x55 under mask 0x0F has 0x50 left over, and 256 does not fit one
// byte. New entries go anywhere in the list, as they do not depend on each other.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanReaderRefuses,
    ::testing::Values(
        BadPlan{Plan("<Frob x=\"1\"/>"), "<Frob", "Frob", "", "unknown element 'Frob'; a step is Write"},
        BadPlan{"<TestPlan name=\"p\">\n  <Tset name=\"t\"/>\n</TestPlan>", "<Tset", "Tset", "", "unknown element 'Tset' in TestPlan"},
        BadPlan{"<Plan name=\"p\"/>", "<Plan", "Plan", "", "a plan is a TestPlan element"},
        BadPlan{Plan("<Wait ms=\"1\"><Write var=\"RTC_TIME\" value=\"1\"/></Wait>"), "<Write", "Write", "", "unknown element 'Write' in Wait"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" valu=\"1\"/>"), "valu", "Expect", "valu", "unknown attribute; Expect takes var, value, min, max, mask and timeout-ms"},
        BadPlan{Plan("<Wait ms=\"1\" ms=\"2\"/>"), "ms=\"2\"", "Wait", "ms", "given twice"},
        BadPlan{Plan("<Write var=\"IO_DIG_OUTS[0]\" value=\"1\"/>"), "var", "Write", "var", "unknown variable 'IO_DIG_OUTS'"},
        BadPlan{Plan("<Expect var=\"VAR9\" value=\"1\"/>"), "var", "Expect", "var", "unknown variable 'VAR9'"},
        BadPlan{Plan("<Write var=\"IO_DIG_IN[0]\" value=\"1\"/>"), "var", "Write", "var", "IO_DIG_IN is not writable"},
        BadPlan{Plan("<Write var=\"CALIBRATION\" value=\"1\"/>"), "var", "Write", "var", "CALIBRATION is not writable"},
        BadPlan{Plan("<Expect var=\"IO_ANALOG_IN\" min=\"1\"/>"), "var", "Expect", "var", "needs a channel index"},
        BadPlan{Plan("<Expect var=\"IO_ANALOG_IN[24]\" min=\"1\"/>"), "var", "Expect", "var", "index out of range 0-23"},
        BadPlan{Plan("<Expect value=\"1\"/>"), "<Expect", "Expect", "var", "Expect needs a var attribute"},
        BadPlan{Plan("<Write var=\"IO_DIG_OUT[0]\"/>"), "<Write", "Write", "value", "Write needs a value attribute"},
        BadPlan{Plan("<Write var=\"IO_DIG_OUT[0]\" value=\"0xZZ\"/>"), "value", "Write", "value", "bad value '0xZZ'"},
        BadPlan{Plan("<Write var=\"IO_DIG_OUT[0]\" value=\"256\"/>"), "value", "Write", "value", "too large for IO_DIG_OUT"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"12x\"/>"), "value", "Expect", "value", "bad number '12x' (decimal or 0x hexadecimal)"},
        BadPlan{Plan("<Expect var=\"IO_ANALOG_IN[0]\" min=\"-1\"/>"), "min", "Expect", "min", "bad number '-1'"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"256\"/>"), "value", "Expect", "value", "256 is too large for IO_DIG_IN (1 byte, at most 255)"},
        BadPlan{Plan("<Expect var=\"IO_ANALOG_IN[0]\" max=\"0x10000\"/>"), "max", "Expect", "max", "at most 65535"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" mask=\"0xF\" timeout-ms=\"5\"/>"), "<Expect", "Expect", "", "Expect needs a condition"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"1\" max=\"3\"/>"), "max", "Expect", "max", "a value and a range cannot be combined"},
        BadPlan{Plan("<Expect var=\"IO_ANALOG_IN[0]\" min=\"5000\" max=\"4000\"/>"), "min", "Expect", "min", "min 5000 is above max 4000"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"0x55\" mask=\"0x0F\"/>"), "value", "Expect", "value", "has bits outside mask 0xF"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" min=\"16\" mask=\"0x0F\"/>"), "min", "Expect", "min", "min 0x10 is above mask 0xF"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"1\" timeout-ms=\"1s\"/>"), "timeout-ms", "Expect", "timeout-ms", "bad time '1s'"},
        BadPlan{Plan("<Expect var=\"IO_DIG_IN[0]\" value=\"1\" timeout-ms=\"86400001\"/>"), "timeout-ms", "Expect", "timeout-ms", "0 to 86400000"},
        BadPlan{Plan("<SelfTest test=\"can2\"/>"), "test", "SelfTest", "test", "unknown self-test 'can2' (can0, can1, uart0"},
        BadPlan{Plan("<SelfTest test=\"comm 1\"/>"), "test", "SelfTest", "test", "unknown self-test 'comm 1'"},
        BadPlan{Plan("<SelfTest test=\"can0\" expect=\"Running\"/>"), "expect", "SelfTest", "expect", "ends in OK, ERROR or NO RESPONSE, not 'Running'"},
        BadPlan{Plan("<SelfTest test=\"can0\" timeout-s=\"0\"/>"), "timeout-s", "SelfTest", "timeout-s", "bad timeout '0'"},
        BadPlan{Plan("<SelfTest test=\"can0\" timeout-s=\"1.2345\"/>"), "timeout-s", "SelfTest", "timeout-s", "bad timeout"},
        BadPlan{Plan("<SelfTest/>"), "<SelfTest", "SelfTest", "test", "SelfTest needs a test attribute"},
        BadPlan{Plan("<Wait/>"), "<Wait", "Wait", "ms", "Wait needs a ms attribute"},
        BadPlan{Plan("<Wait ms=\"soon\"/>"), "ms", "Wait", "ms", "bad time 'soon'"},
        BadPlan{"<TestPlan name=\"p\" stop-on-failure=\"yes\"><Test name=\"t\"><Wait ms=\"1\"/></Test></TestPlan>", "stop-on-failure", "TestPlan", "stop-on-failure", "must be true or false, not 'yes'"},
        BadPlan{"<TestPlan name=\"\"><Test name=\"t\"><Wait ms=\"1\"/></Test></TestPlan>", "name", "TestPlan", "name", "the name is empty"},
        BadPlan{"<TestPlan>\n<Test><Wait ms=\"1\"/></Test></TestPlan>", "<Test>", "Test", "name", "Test needs a name attribute"},
        BadPlan{"<TestPlan>\n<Test name=\"a&#10;b\"><Wait ms=\"1\"/></Test></TestPlan>", "name", "Test", "name", "control character"},
        BadPlan{"<TestPlan>\n<Test name=\"a\"><Wait ms=\"1\"/></Test>\n<Test name=\"a\"><Wait ms=\"2\"/></Test></TestPlan>", "<Test name=\"a\"><Wait ms=\"2\"", "Test", "name", "a test named 'a' is already at line 2"},
        BadPlan{"<TestPlan name=\"p\">\n  <!-- nothing yet -->\n</TestPlan>", "<TestPlan", "TestPlan", "", "the plan holds no Test"},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"empty\"/>\n</TestPlan>", "<Test ", "Test", "", "test 'empty' holds no step"},
        BadPlan{Plan("Write IO_DIG_OUT[0]=1"), "<Test ", "Test", "", "text is not allowed in Test: 'Write IO_DIG_OUT[0]=1'"},
        BadPlan{Plan("<![CDATA[<Wait ms=\"1\"/>]]>"), "<Test ", "Test", "", "a CDATA section is not allowed in Test"},
        BadPlan{Plan("<Wait ms=\"1\">soon</Wait>"), "<Wait", "Wait", "", "text is not allowed in Wait"},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\"/>\n  </Tset>\n</TestPlan>", "\n</TestPlan>", "", "", "not well-formed XML: '<Test> ... </Tset>' is not well-formed."},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\" /x>", "x>", "", "", "not well-formed XML: Element must be closed."},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\"", "ms=", "", "", "not well-formed XML here or after"},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\"/>\n", "<TestPlan", "TestPlan", "", "TestPlan has no end tag: the file ends inside it"},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\"/>\n</TestPlan><!-- end -->", "<!-- end", "", "", "'<Test> ... </TestPlan>' is not well-formed"},
        BadPlan{"<TestPlan name=\"p\">\n  <Test name=\"t\">\n    <Wait ms=\"1\">\n  </Test>\n</TestPlan>", "\n</TestPlan>", "", "", "'<Wait> ... </Test>' is not well-formed"},
        BadPlan{"<TestPlan name=\"p\"><Test name=\"t\"><Wait ms=\"1\"/></Test></TestPlan>\n<Test name=\"u\"/>", "<Test name=\"u\"", "", "", "something follows the end of the TestPlan element"},
        BadPlan{"", "", "", "", "no element: a plan is a TestPlan element"},
        BadPlan{"just words", "just", "", "", "no element"}));

// GoogleTest builds a new fixture for each test, so the tests do not share the TempDir object.
class PlanFile : public ::testing::Test {
protected:
    testsupport::TempDir m_dir{"plan-reader"};
};

TEST_F(PlanFile, WithoutANameIsNamedAfterTheFile)
{
    // The blank and the hyphen must survive in the name; just the directory and the extension are
    // dropped.
    const std::string path = m_dir.Path() + "/line-3 check.xml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "<TestPlan><Test name=\"t\"><Wait ms=\"1\"/></Test></TestPlan>";
    const PlanReadResult r = ReadPlanFile(path);
    ASSERT_TRUE(r.plan) << PlanErrorText(r.error);
    EXPECT_EQ(r.plan->name, "line-3 check");
}

TEST_F(PlanFile, ThatCannotBeReadSaysWhy)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        {m_dir.Path() + "/missing.xml", "No such file or directory"},
        {m_dir.Path(), "Is a directory"},
    };
#ifndef _WIN32
    // Opening a named pipe for reading normally blocks until something opens it for writing. The
    // reader has to turn it down by its type, or this test would hang.
    const std::string fifo = m_dir.Path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.emplace_back(fifo, "not a regular file");
#endif
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const PlanReadResult r = ReadPlanFile(path);
        ASSERT_FALSE(r.plan);
        EXPECT_EQ(r.error.line, 0u);
        EXPECT_EQ(PlanErrorText(r.error), "cannot read the plan: " + why);
    }
}

} // namespace

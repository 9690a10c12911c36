// Where a parse found its elements and attributes, counted as error positions are, and the file
// reader's reasons.
#include "xml/xml_parser.h"
#include "xml_locale.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Copies the bytes unchanged and checks nothing, so a test can pass in malformed sequences as well
// as valid text.
std::vector<uint8_t> Utf8(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Every element and attribute of the tree with its place, depth first.
void Collect(const CXNode& node, const CXSourcePlaces& places, std::vector<std::pair<std::u16string, std::size_t>>& out)
{
    // The "<" keeps an element apart from an attribute of the same name. An element or attribute
    // with no recorded place is listed with SIZE_MAX, so it shows up as a mismatch instead of
    // dropping out. Attributes come before child elements, which gives the order of the source.
    out.emplace_back(u"<" + node.m_strName, places.Of(&node).value_or(SIZE_MAX));
    for (const auto& a : node.m_attributes)
        out.emplace_back(a->m_strName.str(), places.Of(a).value_or(SIZE_MAX));
    for (const CXNode* child : node.m_elements)
        Collect(*child, places, out);
}

std::vector<std::pair<std::u16string, std::size_t>> PlacesOf(const CXDocument& doc, const CXSourcePlaces& places)
{
    std::vector<std::pair<std::u16string, std::size_t>> out;
    // A document without a document element gives an empty list. Nodes beside the document element
    // are not visited, so the attributes of a top-level instruction need a check of their own.
    if (const CXNode* root = doc.GetDocumentElement())
        Collect(*root, places, out);
    return out;
}

// Bytes parsed directly and as their decoded text, each with its places.
struct BothParses {
    // Members are initialised in the order declared here: the text comes before the parse that
    // reads it, and both place records before the parses that are handed their addresses. Either
    // document may end up null, so tests check before using them.
    std::u16string text;
    CXSourcePlaces fromBytes;
    CXSourcePlaces fromText;
    std::unique_ptr<CXDocument> byBytes;
    std::unique_ptr<CXDocument> byText;

    explicit BothParses(const std::vector<uint8_t>& bytes)
        : text(XmlTextFromBytes(bytes)),
          byBytes(ParseXmlBytes(bytes, nullptr, &fromBytes)),
          byText(ParseDocument(text, nullptr, &fromText))
    {
    }
};

TEST(XmlPlaces, PointAtEveryStartTagAndAttributeName)
{
    // The "<b>" inside the value of y and the "<c>" inside the comment must not be taken for
    // elements. Places are offsets from 0 in the whole text: the declaration and its line break
    // take 22 characters, so "<a" is at 22 and x at 25.
    const std::u16string text = u"<?xml version=\"1.0\"?>\n<a x=\"1\"\n   y='<b>'>\n\t<!-- <c> -->\n\t<b z=v />\n"
                                u"\t<b>text</b>\n</a>\n";
    CXSourcePlaces places;
    const auto doc = ParseDocument(text, nullptr, &places);
    ASSERT_TRUE(doc);
    const std::vector<std::pair<std::u16string, std::size_t>> expected = {
        {u"<a", text.find(u"<a")},         {u"x", text.find(u"x=")},
        {u"y", text.find(u"y=")},          {u"<b", text.find(u"<b z")},
        {u"z", text.find(u"z=")},          {u"<b", text.find(u"<b>text")},
    };
    EXPECT_EQ(PlacesOf(*doc, places), expected);
    // End tags do not move the last place, so it stays at the final start tag.
    EXPECT_EQ(places.Last(), text.find(u"<b>text"));
}

TEST(XmlPlaces, NotAskedForCostNothingAndChangeNothing)
{
    const std::u16string text = u"<a x=\"1\"><b/></a>";
    const auto plain = ParseDocument(text);
    CXSourcePlaces places;
    const auto placed = ParseDocument(text, nullptr, &places);
    ASSERT_TRUE(plain && placed);
    EXPECT_EQ(Dump(*plain), Dump(*placed));
}

// Bytes read as UTF-8 count characters as the decoded text does, however many bytes each has.
// On Windows in the thread's ANSI code page, a character to a byte.
TEST(XmlPlaces, BytesCountAsTheDecodedText)
{
#ifndef _WIN32
    USE_UTF8_LOCALE();
#endif
    // Characters of one to four bytes stand in a value, a comment and a name, with stray bytes
    // among them, so byte offsets drift from text offsets. Read as UTF-8, "<e" begins at byte 25
    // but at 21 in the UTF-16 text, where the four-byte character takes two units.
    const std::string source = "<r n=\"\xC5\xA1\xF0\x9F\x99\x82\"><!-- \xC3\xA9 -->"
                               "<e \xC3\xA9=\"1\" f='\xE2\x82\xAC\xC3'/><x\x80 g=\"1\"/>\xE2\x82\xAC</r>";
    const BothParses both(Utf8(source));
    ASSERT_TRUE(both.byBytes && both.byText);
    const auto places = PlacesOf(*both.byBytes, both.fromBytes);
    EXPECT_EQ(places, PlacesOf(*both.byText, both.fromText));
    // In order: r, n, e, its two attributes, x, g. The indexes below rely on this count.
    ASSERT_EQ(places.size(), 7u);
    EXPECT_EQ(places[2].second, both.text.find(u"<e"));
    EXPECT_EQ(places[6].second, both.text.find(u"g="));
}

// An instruction's attributes are placed as an element's are, whether its bytes are ASCII or not.
TEST(XmlPlaces, InstructionAttributesFromBytesAsFromText)
{
#ifndef _WIN32
    USE_UTF8_LOCALE();
#endif
    // The third source breaks off inside the start tag of r, so both parses fail.
    for (const std::string source : {"<?pi a='1' b=\"2\"?>\n<r/>", "<?pi a='\xC3\xA9' b=\"2\"?>\n<r/>", "<?pi a='1' b=\"2\"?>\n<r"}) {
        SCOPED_TRACE(source);
        const BothParses both(Utf8(source));
        ASSERT_EQ(both.byBytes == nullptr, both.byText == nullptr);
        EXPECT_EQ(both.fromBytes.Last(), both.fromText.Last());
        // The unfinished "<r" gets no place, so after the failure the furthest one is still
        // attribute b of the instruction.
        EXPECT_EQ(both.fromText.Last(), both.byText ? both.text.find(u"<r") : both.text.find(u"b="));
        if (both.byText) {
            // The cast is unchecked and relies on the instruction being the first node of the
            // document.
            const auto* pi = static_cast<const CXProcessInfo*>(both.byText->m_nodes.begin()->get());
            const auto* piFromBytes = static_cast<const CXProcessInfo*>(both.byBytes->m_nodes.begin()->get());
            for (std::size_t i = 0; i < 2; ++i)
                EXPECT_EQ(both.fromBytes.Of(piFromBytes->m_attributes[i]), both.fromText.Of(pi->m_attributes[i]));
        }
    }
}

TEST(XmlPlaces, AFailedParseKeepsTheFurthestPlaceItReached)
{
    struct Case {
        std::u16string text;
        std::u16string last; // what the furthest place points at
    };
    // In the first case z has no value and does not count, which leaves y. The second is refused
    // although its tags match. In the third the wrong end tag stands at 9, but the furthest place
    // is "<b>" at 6.
    const Case cases[] = {
        {u"<a>\n  <b x=\"1\">\n  <c y=\"2\" z", u"y="},
        {u"<a>\n  <b>one<c/>two</b></a>", u"<c/>"},
        {u"<a>\n  <b></a>", u"<b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        CXSourcePlaces places;
        EXPECT_FALSE(ParseDocument(c.text, nullptr, &places));
        EXPECT_EQ(places.Last(), c.text.rfind(c.last));
    }
}

// What the lenient parser takes without a word: elements still open at the end of the text, and
// anything after the document element.
TEST(XmlPlaces, TellElementsLeftOpenAndWhereReadingStopped)
{
    // Only b is closed; a, c and d are still open when the text ends, yet a document is returned.
    const std::u16string cut = u"<a><b/><c><d x=\"1\">";
    CXSourcePlaces places;
    const auto doc = ParseDocument(cut, nullptr, &places);
    ASSERT_TRUE(doc);
    const CXNode* a = doc->GetDocumentElement();
    ASSERT_TRUE(a && a->GetChildCount() == 2);
    const CXNode* c = a->GetChild(1);
    EXPECT_TRUE(places.Unclosed(a));
    EXPECT_FALSE(places.Unclosed(a->GetChild(0)));
    EXPECT_TRUE(places.Unclosed(c));
    EXPECT_TRUE(places.Unclosed(c->GetChild(0)));
    // Nothing is left unread, so the rest begins at the end of the text.
    EXPECT_EQ(places.Rest(), cut.size());

    // Each text is paired with the part left unread. Comments, instructions and white space after
    // the document element are still read; another element, text or a stray end tag stops the
    // reading.
    const std::pair<std::u16string, std::u16string> rests[] = {
        {u"<a></a>\n<!-- c --> <?pi?>\n", u""},
        {u"<a></a> <b/>", u"<b/>"},
        {u"<a/>text", u"text"},
        {u"<a></a></b>", u"</b>"},
    };
    for (const auto& [text, rest] : rests) {
        SCOPED_TRACE(Narrow(text));
        CXSourcePlaces p;
        const auto d = ParseDocument(text, nullptr, &p);
        ASSERT_TRUE(d);
        EXPECT_FALSE(p.Unclosed(d->GetDocumentElement()));
        // For "<a></a> <b/>" this is 12 - 4 = 8, just past the space.
        EXPECT_EQ(p.Rest(), text.size() - rest.size());
    }
}

class XmlFileBytes : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running; with an empty path the files would
    // land in the working directory.
    void SetUp() override { ASSERT_FALSE(m_temp.Path().empty()); }

    testsupport::TempDir m_temp{"xml-places"};
    // Must stay declared after m_temp, whose path initialises it.
    const std::filesystem::path m_dir = m_temp.Path();
};

TEST_F(XmlFileBytes, ReadsARegularFileWhole)
{
    const auto path = m_dir / "a.xml";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(path) << "<a/>";
    // Filled beforehand to show that the content is replaced, not appended to.
    std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(ReadXmlFileBytes(path, bytes));
    EXPECT_EQ(bytes, Utf8("<a/>"));
}

// A FIFO would block a plain read until a writer came: it is refused at once.
TEST_F(XmlFileBytes, SaysWhyAFileCannotBeRead)
{
    const auto big = m_dir / "big.xml";
    // Creates the empty file that resize_file needs. With parentheses this line would declare a
    // variable named big instead.
    std::ofstream{big};
    std::filesystem::resize_file(big, kXMaxFileBytes + 1);
    struct Case {
        std::filesystem::path path;
        CXReadFailure::Kind kind;
        int error;
    };
    // A directory is reported as a system error, not as kNotRegular. The error number is 0 where
    // the kind alone gives the reason.
    std::vector<Case> cases = {{m_dir / "missing.xml", CXReadFailure::kSystem, ENOENT},
                               {m_dir, CXReadFailure::kSystem, EISDIR},
                               {big, CXReadFailure::kTooLarge, 0}};
#ifndef _WIN32
    const auto fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, CXReadFailure::kNotRegular, 0});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Starts with a byte in it, so the last check proves that a failed read empties the
        // output.
        std::vector<uint8_t> bytes{1};
        CXReadFailure why;
        EXPECT_FALSE(ReadXmlFileBytes(c.path, bytes, &why));
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.error, c.error);
        EXPECT_TRUE(bytes.empty());
    }
}

} // namespace

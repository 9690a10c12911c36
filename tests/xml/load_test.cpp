/*
 * Exercises the way from a file's bytes to a document tree: opening, decoding to UTF-16 and
 * parsing. The fixture writes small files into a temporary directory, and its Load checks status
 * and document against each other before handing the document back. The XmlText tests skip the
 * file and look at the decoding alone, which depends on the byte order mark and, for 8-bit text,
 * on the character set. The last tests cut a description file at many points and write a parsed
 * one out again to see that the tree survives.
 */
#include "xml/xml_parser.h"
#include "xml_locale.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/temp_dir.h"
#include "xml/decode.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = XML_TEST_DATA_DIR;

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Utf16File(std::u16string_view text)
{
    // The mark FF FE comes first, then each unit low byte first: U+4E2D is written as 2D 4E.
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

class XmlLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.ok());
        m_dir = m_temp.Path();
    }
    // The stream is closed when this returns, so a Load call that takes the returned path sees the
    // complete file.
    fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::unique_ptr<CXDocument> Load(const fs::path& path, int expectedStatus, CXParseInfo* info = nullptr)
    {
        int status = -1;
        auto doc = LoadXmlFile(path, info, &status);
        // Expectations, not assertions: Load returns even after a mismatch, so a test that goes on
        // to use the document must check it for null itself.
        EXPECT_EQ(status, expectedStatus) << path;
        EXPECT_EQ(doc != nullptr, expectedStatus == kXLoadOk) << path;
        return doc;
    }

    testsupport::TempDir m_temp{"xml-load"};
    fs::path m_dir;
};

} // namespace

TEST_F(XmlLoad, DescriptionFileLoads)
{
    const auto doc = Load(kData / "brisko.xml", kXLoadOk);
    ASSERT_NE(doc, nullptr);
    const CXNode* root = doc->GetDocumentElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_strName, u"Brisko");
    const struct {
        const char16_t* section;
        std::size_t count;
    } sections[] = {{u"DigIn", 48}, {u"DigOut", 48}, {u"AnalogIn", 24}, {u"AnalogOut", 8}, {u"TwiDevices", 4}};
    for (const auto& s : sections) {
        const CXNode* node = root->FindChild(s.section);
        ASSERT_NE(node, nullptr) << Narrow(s.section);
        EXPECT_EQ(node->GetChildCount(), s.count) << Narrow(s.section);
    }
    // GetChild counts from 0, so index 2 is the third channel, named DI2.
    const CXNode* ch = root->FindChild(u"DigIn")->GetChild(2);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->FindAttribute(u"Name")->m_strValue, u"DI2");
    EXPECT_EQ(ch->FindAttribute(u"Tip")->m_strValue, u"DI channel 2");
    EXPECT_EQ(root->FindChild(u"AIDivide")->FindAttribute(u"Value")->m_strValue, u"16");
    EXPECT_EQ(root->FindChild(u"AODivide")->FindAttribute(u"Value")->m_strValue, u"4");
}

TEST_F(XmlLoad, Utf16AndEightBitFilesGiveTheSameTree)
{
    const auto eightBit = Load(kData / "brisko.xml", kXLoadOk);
    const auto utf16 = Load(kData / "brisko-utf16.xml", kXLoadOk);
    ASSERT_NE(eightBit, nullptr);
    ASSERT_NE(utf16, nullptr);
    EXPECT_EQ(Dump(*utf16), Dump(*eightBit));
    // Two documents without an element would dump alike as well, so the element is checked on its
    // own.
    EXPECT_NE(utf16->GetDocumentElement(), nullptr);
}

TEST_F(XmlLoad, StatusesOfFilesThatDoNotLoad)
{
    Load(m_dir / "missing.xml", kXLoadCannotOpen);
    Load(m_dir, kXLoadCannotOpen);
#ifndef _WIN32
    const fs::path fifo = m_dir / "fifo";
    // With no writer, an ordinary blocking open of a FIFO for reading would hang, so the refusal
    // has to come without one.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Load(fifo, kXLoadCannotOpen);
#endif

    const fs::path big = Write("big.xml", Bytes("<r/>"));
    // Pads a well-formed file with zero bytes to one byte over the limit. The text would end at
    // the first NUL and parse, so the size alone is the reason for the refusal.
    fs::resize_file(big, kXMaxFileBytes + 1);
    Load(big, kXLoadCannotOpen);

    CXParseInfo info;
    Load(Write("bad.xml", Bytes("<a></b>")), kXLoadNotParsed, &info);
    EXPECT_EQ(info.m_nErrorCode, kXErrorEndTagMismatch);
    EXPECT_EQ(info.m_errorPos, 7u);
    // A file that breaks off in a tag's name gets the same status, although the parser records no
    // error for it.
    Load(Write("cut.xml", Bytes("<abc")), kXLoadNotParsed);
    // Comments or declarations must be followed by an element.
    Load(Write("comment.xml", Bytes("<?xml version='1.0'?><!-- nothing here -->")), kXLoadNotParsed);
}

TEST_F(XmlLoad, ErrorPositionIsAnIndexIntoTheDecodedText)
{
    CXParseInfo info;
    // CR and LF count as two units, so the b after the slash has index 8. Counted in bytes of the
    // file, with the two-byte mark, it would be 18.
    Load(Write("bad16.xml", Utf16File(u"<r>\r\n<a/b>")), kXLoadNotParsed, &info);
    EXPECT_EQ(info.m_nErrorCode, kXErrorUnclosedTag);
    EXPECT_EQ(info.m_errorPos, 8u);
}

// kXLoadOk does not promise an element: a caller must still check GetDocumentElement for null.
TEST_F(XmlLoad, FilesWithoutAnElementStillLoad)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.xml", {}},
        {"one.xml", {'x'}},
        {"bom-only.xml", {0xFF, 0xFE}},
        {"text.xml", Bytes("just text")},
    };
    for (const auto& c : cases) {
        const auto doc = Load(Write(c.name, c.bytes), kXLoadOk);
        ASSERT_NE(doc, nullptr) << c.name;
        EXPECT_EQ(doc->GetDocumentElement(), nullptr) << c.name;
    }
}

// POSIX locales: 8-bit files in a UTF-8 locale and in the C locale.
#ifndef _WIN32
TEST_F(XmlLoad, Utf8ByteOrderMarkLeavesTheDocumentWithoutAnElement)
{
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8 locale" : "C locale");
        ScopedLocale locale({utf8 ? "C.UTF-8" : "C", "C.utf8"});
        if (!locale.ok())
            GTEST_SKIP() << "no UTF-8 locale on this machine";
        const std::vector<uint8_t> bytes = ReadBytes(kData / "brisko-utf8bom.xml");
        const std::u16string text = XmlTextFromBytes(bytes);
        ASSERT_GE(text.size(), 3u);
        // The mark is the bytes EF BB BF. As UTF-8 they become the single unit U+FEFF, in the C
        // locale three replacement characters. Either way text stands before the first element, so
        // the parser finds no document element.
        if (utf8)
            EXPECT_EQ(text.substr(0, 2), u"\uFEFF<");
        else
            EXPECT_EQ(text.substr(0, 4), u"\uFFFD\uFFFD\uFFFD<");
        const auto doc = Load(kData / "brisko-utf8bom.xml", kXLoadOk);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetDocumentElement(), nullptr);
    }
}

TEST(XmlText, EightBitTextInAUtf8Locale)
{
    USE_UTF8_LOCALE();
    // E4 B8 without its third byte gives two replacement characters, one for each byte, while F0
    // 9F 98 80 becomes the surrogate pair D83D DE00.
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"<r n='\xC3\xA9'/>", u"<r n='\u00e9'/>"},
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u4e2d\U0001F600"},
        // A byte that does not convert costs itself only; what follows survives.
        {"a\xFF" "b", u"a\uFFFDb"},
        {"a\xC3(b", u"a\uFFFD(b"},
        {"a\xE4\xB8", u"a\uFFFD\uFFFD"},
        {std::string("ab\0cd", 5), u"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(XmlTextFromBytes(Bytes(c.bytes)), c.text);
    }
}

TEST(XmlText, EightBitTextInTheCLocale)
{
    ScopedLocale locale({"C"});
    ASSERT_TRUE(locale.ok());
    EXPECT_EQ(XmlTextFromBytes(Bytes("<r n='\xE9t\xE9'/>")), u"<r n='\uFFFDt\uFFFD'/>");
    // 7F is the last ASCII code and 80 the first byte outside it.
    EXPECT_EQ(XmlTextFromBytes(Bytes("\x7F\x80")), u"\x7F\uFFFD");
}

#endif

TEST(XmlText, Utf16LittleEndianAfterByteOrderMark)
{
    const struct {
        std::vector<uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {{0xFF, 0xFE, '<', 0, 'r', 0}, u"<r"},
        {{0xFF, 0xFE, 0xE9, 0x00, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE}, u"\u00e9\u4e2d\U0001F600"},
        {{0xFF, 0xFE, 'a', 0, 'b'}, u"a"},                 // odd last byte dropped
        {{0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}, u"a"},        // the text ends at the first NUL
        {{0xFF, 0xFE, 0x00, 0xD8, 'x', 0}, u"\xD800x"},    // a lone surrogate passes unchanged
        {{0xFF, 0xFE}, u""},
        {{0xFF}, u"\uFFFD"},                               // too short for a mark: 8-bit text
        {{0xFE, 0xFF, 0, '<'}, u"\uFFFD\uFFFD"},            // big-endian marks are not recognised
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        // The character set is given by name, here ASCII, so that rows without an FF FE mark do
        // not depend on the machine's locale. In the last row the bytes FE and FF are replaced,
        // and the zero byte after them ends the text.
        EXPECT_EQ(XmlTextFromBytes(c.bytes, "ANSI_X3.4-1968"), c.text);
    }
}

TEST_F(XmlLoad, NulEndsTheTextOfBothEncodings)
{
    // The length 14 is given because a constructor taking only the literal would stop at the NUL
    // inside it. The cut leaves r open, which the parser accepts as complete.
    const auto eightBit = Load(Write("nul8.xml", Bytes(std::string("<r>ab\0<x/></r>", 14))), kXLoadOk);
    ASSERT_NE(eightBit, nullptr);
    EXPECT_EQ(Dump(*eightBit), "(1 r 'ab')");
    const auto utf16 = Load(Write("nul16.xml", Utf16File(std::u16string(u"<r>ab\0<x/></r>", 14))), kXLoadOk);
    ASSERT_NE(utf16, nullptr);
    EXPECT_EQ(Dump(*utf16), "(1 r 'ab')");
}

#ifndef _WIN32
TEST_F(XmlLoad, NonAsciiNamesFromAUtf8LocaleFile)
{
    USE_UTF8_LOCALE();
    const auto doc = Load(Write("names.xml", Bytes("<Brisko><Ch Name='Ventil \xC3\x96l'/></Brisko>")), kXLoadOk);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetDocumentElement()->GetChild(0)->FindAttribute(u"Name")->m_strValue, u"Ventil \u00d6l");
}
#else
// Windows reads 8-bit files in the calling thread's ANSI code page: Czech has code page 1250.
TEST_F(XmlLoad, EightBitFilesInTheThreadsAnsiCodePage)
{
    const LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_CZECH, SUBLANG_CZECH_CZECH_REPUBLIC), SORT_DEFAULT)));
    EXPECT_STREQ(XmlLocaleCharset(), "CP1250");
    // The literal is split after 9A because the e that follows is a hex digit and would be read
    // into the escape. In code page 1250, 9A is U+0161 and 8A is U+0160.
    const auto doc = Load(Write("cz.xml", Bytes("<Brisko><Ch Name='V\x9A" "echno \x8A" "lo'/></Brisko>")), kXLoadOk);
    // Restored before the assertions below, since a failing ASSERT returns at once and would leave
    // the changed locale to later tests.
    SetThreadLocale(saved);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetDocumentElement()->GetChild(0)->FindAttribute(u"Name")->m_strValue, u"V\u0161echno \u0160lo");
}
#endif

TEST(XmlTruncated, EveryPrefixOfADescriptionFileIsSafe)
{
    const std::vector<uint8_t> utf16 = ReadBytes(kData / "brisko-utf16.xml");
    ASSERT_GT(utf16.size(), 1000u);
    const std::u16string full = XmlTextFromBytes(utf16);
    int parsed = 0;
    for (std::size_t n = 0; n <= full.size(); ++n) {
        // A copy of just n units, so that a read past the prefix leaves the allocation and a
        // memory checker can report it.
        const std::vector<char16_t> exact(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        CXParseInfo info;
        const auto doc = ParseDocument(std::u16string_view(exact.data(), exact.size()), &info);
        if (doc != nullptr) {
            ++parsed;
            CXWriteOptions o;
            // A prefix can parse into a document without an element, as the empty one does.
            if (const CXNode* root = doc->GetDocumentElement()) {
                root->GetXml(o);
                root->GetText();
            }
            // Writing raises the level on its way down the tree and must bring it back to 0.
            EXPECT_EQ(o.m_nLevel, 0);
        }
    }
    EXPECT_GT(parsed, 0);
    // Byte prefixes go through the decoding as well, odd lengths included.
    for (std::size_t n = 0; n <= utf16.size(); n += 7) {
        // A step of 7 makes n alternate between even and odd: 0, 7, 14, 21.
        const std::vector<uint8_t> exact(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(n));
        ParseDocument(XmlTextFromBytes(exact));
    }
    // A file cut before the root's end tag still gives every section.
    const std::size_t cut = full.rfind(u"</Brisko>");
    ASSERT_NE(cut, std::u16string::npos);
    const auto doc = ParseDocument(std::u16string_view(full).substr(0, cut));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetDocumentElement(), nullptr);
    // The five sections plus AIDivide and AODivide.
    EXPECT_EQ(doc->GetDocumentElement()->GetChildCount(), 7u);
}

TEST(XmlTruncated, FormattedDescriptionRoundTrips)
{
    const auto doc = ParseDocument(XmlTextFromBytes(ReadBytes(kData / "brisko-utf16.xml")));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetDocumentElement(), nullptr);
    CXWriteOptions o;
    // The file's own white space may differ from the writer's, so this output is not compared with
    // the file. It must parse back to the same tree, and writing that tree must give the same text
    // again.
    const std::u16string once = doc->GetDocumentElement()->GetXml(o);
    const auto again = ParseDocument(once);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->GetDocumentElement(), nullptr);
    EXPECT_EQ(Dump(*again->GetDocumentElement()), Dump(*doc->GetDocumentElement()));
    EXPECT_EQ(again->GetDocumentElement()->GetXml(o), once);
}

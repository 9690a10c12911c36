// Decoding of 8-bit files: our own UTF-8 and ASCII decoders against the character set
// converter, and the parse straight from bytes against the parse of the decoded text.
#include "xml/charset.h"
#include "xml/decode.h"
#include "xml/xml_parser.h"
#include "xml_locale.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    char item[4];
    for (uint8_t b : bytes) {
        std::snprintf(item, sizeof item, "%02X ", b);
        out += item;
    }
    return out;
}

std::u16string ThroughConverter(const char* charset, const Bytes& bytes)
{
    std::u16string text;
    EXPECT_TRUE(XmlConvertCharset(charset, bytes, text)) << charset;
    return text;
}

std::u16string OwnUtf8(const Bytes& bytes)
{
    std::u16string text(bytes.size(), u'\0');
    text.resize(XmlDecodeUtf8(bytes.data(), bytes.size(), text.data()));
    EXPECT_EQ(XmlUtf8Length(bytes.data(), bytes.size()), text.size()) << Hex(bytes);
    return text;
}

// Byte sequences, each followed by an ASCII byte so each is read on its own, in one buffer.
class Sequences {
public:
    void Add(std::initializer_list<uint8_t> bytes)
    {
        m_starts.push_back(m_all.size());
        m_all.insert(m_all.end(), bytes);
        m_all.push_back('|');
    }
    // Compared as one text, and on a difference sequence by sequence to name the one that differs.
    void ExpectSameAsConverter() const
    {
        if (OwnUtf8(m_all) == ThroughConverter("UTF-8", m_all))
            return;
        for (std::size_t i = 0; i < m_starts.size(); ++i) {
            const auto end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_all.size();
            const Bytes one(m_all.begin() + static_cast<std::ptrdiff_t>(m_starts[i]), m_all.begin() + static_cast<std::ptrdiff_t>(end));
            ASSERT_EQ(Narrow(OwnUtf8(one)), Narrow(ThroughConverter("UTF-8", one))) << Hex(one);
        }
        FAIL() << "the texts differ, no single sequence does";
    }

private:
    Bytes m_all;
    std::vector<std::size_t> m_starts;
};

// Everything a parse reports, as one string.
std::string Outcome(const std::unique_ptr<CXDocument>& doc, const CXParseInfo& info)
{
    std::string out = doc ? Dump(*doc) : "no document";
    out += " | error " + std::to_string(info.m_bError) + " code " + std::to_string(info.m_nErrorCode);
    out += " at " + (info.m_errorPos ? std::to_string(*info.m_errorPos) : std::string("-"));
    out += " " + Narrow(info.m_strErrorMessage);
    return out;
}

// The bytes parsed directly give what their decoded text gives. They are parsed from an
// exact-size copy, so a read past their end is a sanitizer error.
void ExpectSameParse(const Bytes& bytes)
{
    CXParseInfo direct;
    CXParseInfo decoded;
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const auto fromBytes = ParseXmlBytes(std::span<const uint8_t>(exact.get(), bytes.size()), &direct);
    const auto fromText = ParseDocument(XmlTextFromBytes(bytes), &decoded);
    ASSERT_EQ(Outcome(fromBytes, direct), Outcome(fromText, decoded)) << Hex(Bytes(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64)));
    if (fromBytes && fromBytes->GetDocumentElement()) {
        CXWriteOptions o;
        EXPECT_EQ(fromBytes->GetDocumentElement()->GetXml(o), fromText->GetDocumentElement()->GetXml(o));
    }
}

// Byte documents that reach every path of the parser, with non-ASCII text in and before them.
const char* const kDocuments[] = {
    "<?xml version='1.0'?>\n<Brisko><DigIn><Ch Name='Ventil \xC3\x96l' Tip='\xE2\x82\xAC \xF0\x9F\x98\x80'/></DigIn></Brisko>",
    "<r>\xC3\xA9\xF0\x9F\x98\x80<a/b>",                // error positions count characters
    "<r>\xE4\xB8\xAD</r\xFF>",                          // invalid byte in an end tag: mismatch
    "<\xC3\xA9></\xC3\xA9>",
    "<\xFF></\xFE>",                                    // both names read as U+FFFD: they match
    "<\xFF></\xFE\xFE>",
    "<a\xE2\x82></a\xE2\x82>",
    "<r\xC3\xA9></r\xC3\xA8>",
    "<r a='\xE4\xB8'/>",                               // a sequence cut by the quote
    "<r a=\xE4\xB8\xAD b\xF0\x9F=1/>",
    "<r>\xC3\x80\\<x</r>",
    "<r><!--\xC3\xA9--><![CDATA[\xF4\x90\x80\x80]]>\xED\xA0\x80</r>",
    "<?\xC3\xA9 a='\xC3\xA9' b\xC3?><r/>",
    "<?pi a?><r b='1'/>",
    "\xEF\xBB\xBF<r/>",
    "<r></r  \xC3\xA9",
    "<r>text</\xC3\xA9",
    "<r \xC3\xA9 />",
    "<r a='1' \xC3\xA9\xC3\xA9/>",
    "<r/\xC3\xA9>",
    "\xC3\xA9\xC3\xA9<r/>",
    "<r><a>\xC3\xA9<b/>\xC3\xA9</a></r>",
    "<r>\xC0\xAF\xE0\x80\xAF\xF8\x88\x80\x80\x80</r>",
};

} // namespace

// iconv is the reference of these: Windows replaces what does not convert in its own way.
#ifndef _WIN32
TEST(XmlDecode, Utf8AgreesWithTheConverterOnEveryShortSequence)
{
    Sequences sequences;
    for (int b = 0; b < 256; ++b)
        sequences.Add({uint8_t(b)});
    for (int lead = 0x80; lead < 0x100; ++lead)
        for (int second = 0; second < 256; ++second)
            sequences.Add({uint8_t(lead), uint8_t(second)});
    sequences.ExpectSameAsConverter();
}

TEST(XmlDecode, Utf8AgreesWithTheConverterOnLongerSequences)
{
    // Every second byte after every lead of a three- or four-byte form, with the bytes at the
    // edges of the continuation ranges after it; the leads that never start a character with
    // those edges alone.
    const uint8_t edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    std::vector<uint8_t> allBytes(256);
    std::iota(allBytes.begin(), allBytes.end(), uint8_t(0));
    Sequences sequences;
    for (int lead = 0xE0; lead < 0x100; ++lead)
        for (uint8_t second : lead <= 0xF4 ? allBytes : std::vector<uint8_t>(std::begin(edges), std::end(edges)))
            for (uint8_t third : edges) {
                sequences.Add({uint8_t(lead), uint8_t(second), third});
                if (lead >= 0xF0)
                    for (uint8_t fourth : {uint8_t(0x41), uint8_t(0x80), uint8_t(0xBF), uint8_t(0xC0)})
                        sequences.Add({uint8_t(lead), uint8_t(second), third, fourth});
            }
    // Five- and six-byte forms, which are not UTF-8 any more.
    sequences.Add({0xF8, 0x88, 0x80, 0x80, 0x80});
    sequences.Add({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80});
    sequences.ExpectSameAsConverter();
}

TEST(XmlDecode, Utf8AgreesWithTheConverterWhereTheTextEnds)
{
    const std::vector<Bytes> cases = {
        {0xC3}, {0xE4}, {0xE4, 0xB8}, {0xF0}, {0xF0, 0x9F}, {0xF0, 0x9F, 0x98}, {0xE0, 0x80},
        {0xED, 0xA0}, {0xF4, 0x90}, {0xF0, 0x80}, {0x41, 0xC3}, {0xC3, 0xA9, 0xE4, 0xB8},
        {0xF4, 0x8F, 0xBF, 0xBF}, {0xF0, 0x90, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, {0xEF, 0xBB, 0xBF},
    };
    for (const Bytes& bytes : cases)
        EXPECT_EQ(Narrow(OwnUtf8(bytes)), Narrow(ThroughConverter("UTF-8", bytes))) << Hex(bytes);
}

TEST(XmlDecode, LongRunsOfMixedText)
{
    // ASCII runs of every length around the eight-byte steps, between multi-byte characters.
    Bytes text;
    for (int run = 0; run < 40; ++run) {
        text.insert(text.end(), static_cast<std::size_t>(run), 'a');
        const Bytes piece = run % 3 == 0 ? B("\xC3\xA9") : run % 3 == 1 ? B("\xF0\x9F\x98\x80") : B("\xE4\xB8");
        text.insert(text.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(Narrow(OwnUtf8(text)), Narrow(ThroughConverter("UTF-8", text)));
}

TEST(XmlDecode, AsciiAgreesWithTheConverter)
{
    Bytes all;
    for (int b = 1; b < 256; ++b)
        all.push_back(uint8_t(b));
    const std::u16string own = XmlTextFromBytes(all, "ANSI_X3.4-1968");
    EXPECT_EQ(Narrow(own), Narrow(ThroughConverter("ANSI_X3.4-1968", all)));
    EXPECT_EQ(own[0x41 - 1], u'A');
    EXPECT_EQ(own[0x80 - 1], u'\uFFFD');
}

#endif

TEST(XmlDecode, OtherCharsetsGoThroughTheConverter)
{
    const Bytes bytes = {0x41, 0x80, 0x81, 0x8A, 0x9A, 0xA5, 0xA9, 0xB9, 0xE9};
    const struct {
        const char* charset;
        std::u16string text;
    } cases[] = {
#ifdef _WIN32
        // Windows' own table of code page 1250 passes 0x81 on as U+0081.
        {"CP1250", u"A\u20AC\u0081\u0160\u0161\u0104\u00A9\u0105\u00E9"},
#else
        // 0x81 has no character in CP1250.
        {"CP1250", u"A\u20AC\uFFFD\u0160\u0161\u0104\u00A9\u0105\u00E9"},
#endif
        {"ISO-8859-2", u"A\u0080\u0081\u008A\u009A\u013D\u0160\u0161\u00E9"},
        {"ISO-8859-1", u"A\u0080\u0081\u008A\u009A\u00A5\u00A9\u00B9\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(Narrow(XmlTextFromBytes(bytes, c.charset)), Narrow(c.text));
    }
    // The NUL ends the text here as well, and a UTF-16 file needs no character set.
    EXPECT_EQ(XmlTextFromBytes(B(std::string("\xE9x\0y", 4)), "ISO-8859-1"), u"\u00E9x");
    EXPECT_EQ(XmlTextFromBytes(Bytes{0xFF, 0xFE, 'a', 0}, "CP1250"), u"a");
}

TEST(XmlDecode, WithoutAConverterOnlyAsciiIsTrusted)
{
    std::u16string text = u"kept";
    EXPECT_FALSE(XmlConvertCharset("NO-SUCH-CHARSET", B("a\xE9"), text));
    EXPECT_EQ(text, u"kept");
    EXPECT_EQ(XmlTextFromBytes(B("a\xE9"), "NO-SUCH-CHARSET"), u"a\uFFFD");
}

TEST(XmlDecode, ModesByCharsetName)
{
    EXPECT_EQ(XmlTextModeOf("UTF-8"), CXTextMode::kUtf8);
    EXPECT_EQ(XmlTextModeOf("utf8"), CXTextMode::kUtf8);
    EXPECT_EQ(XmlTextModeOf("ANSI_X3.4-1968"), CXTextMode::kAscii);
    EXPECT_EQ(XmlTextModeOf("US-ASCII"), CXTextMode::kAscii);
    EXPECT_EQ(XmlTextModeOf("ISO-8859-1"), CXTextMode::kOther);
    EXPECT_EQ(XmlTextModeOf("UTF-16"), CXTextMode::kOther);
    EXPECT_EQ(XmlTextModeOf(""), CXTextMode::kOther);
}

// POSIX locales: the parse from bytes against the parse of the text decoded first.
#ifndef _WIN32
TEST(XmlBytes, ParseLikeTheirTextInEitherLocale)
{
    for (const char* locale : {"C.UTF-8", "C"}) {
        ScopedLocale scoped({locale, "C.utf8"});
        if (!scoped.ok())
            GTEST_SKIP() << "no " << locale << " locale on this machine";
        SCOPED_TRACE(locale);
        for (const char* doc : kDocuments) {
            SCOPED_TRACE(doc);
            ExpectSameParse(B(doc));
        }
        ExpectSameParse(B(std::string("<r>ab\0<x/></r>", 14)));
        ExpectSameParse({0xFF, 0xFE, '<', 0, 'r', 0, '/', 0, '>', 0});
        ExpectSameParse({});
    }
}

#endif

// On Windows in the thread's ANSI code page.
TEST(XmlBytes, FuzzCorpusParsesLikeItsText)
{
#ifndef _WIN32
    USE_UTF8_LOCALE();
#endif
    int files = 0;
    for (const auto& entry : fs::directory_iterator(XML_FUZZ_CORPUS_DIR)) {
        SCOPED_TRACE(entry.path().filename().string());
        ExpectSameParse(ReadBytes(entry.path()));
        ++files;
    }
    EXPECT_GT(files, 20);
}

TEST(XmlBytes, MutatedDescriptionFilesParseLikeTheirText)
{
#ifndef _WIN32
    USE_UTF8_LOCALE();
#endif
    const Bytes original = ReadBytes(fs::path(XML_TEST_DATA_DIR) / "brisko.xml");
    ASSERT_GT(original.size(), 1000u);
    // Bytes that matter to the parser, and bytes that matter to the decoder.
    const Bytes alphabet = B("<>/?!='\" \t\r\n\\-[]CDATAx\x80\xBF\xC3\xA9\xE4\xF0\x9F\xFF");
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = original;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), alphabet[random() % alphabet.size()]);
                break;
            default:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
        if (round % 5 == 0)
            bytes.resize(random() % bytes.size());
        SCOPED_TRACE(round);
        ExpectSameParse(bytes);
    }
}

// Instructions whose end falls on every byte of the window they are read in, with what ends
// their last attribute (a quote, a backslash, "=", white space, a byte not ASCII) just before it.
TEST(XmlBytes, InstructionsEndingAnywhereInTheirWindowParseLikeTheirText)
{
    const char* const endings[] = {"a=\"v\"", "a='v'", "a=v", "a=\"v\\\"", "a=", "a", "a ", "a=\"\xC3\xA9\"", "a=\"v\"\t"};
    for (const char* ending : endings) {
        for (std::size_t fill = 0; fill < 70; ++fill) {
            const std::string text = "<?pi " + std::string(fill, 'x') + "='1' " + ending + "?>\n<r/>";
            SCOPED_TRACE(text);
            ExpectSameParse(Bytes(text.begin(), text.end()));
        }
    }
}

// On Windows once, in the thread's ANSI code page.
TEST(XmlBytes, InstructionsAndStartTagsParseLikeTheirText)
{
    // Random instructions and start tags, several to a document, some ending the bytes: names
    // and values in both quotes, backslashes, a "?" or ">" inside, non-ASCII and invalid bytes,
    // short ones and ones of up to a hundred bytes.
    const Bytes alphabet = B("ab= '\"\\?>/\t\r\nxy\xC3\xA9\xFF");
    std::mt19937 random(29);
#ifdef _WIN32
    const char* const locales[] = {"ANSI code page"};
#else
    const char* const locales[] = {"C.UTF-8", "C"};
#endif
    for (const char* locale : locales) {
#ifndef _WIN32
        ScopedLocale scoped({locale, "C.utf8"});
        if (!scoped.ok())
            continue;
#endif
        SCOPED_TRACE(locale);
        for (int round = 0; round < 1000; ++round) {
            const bool inside = round % 2 == 1;
            Bytes bytes = inside ? B("<r>") : Bytes();
            for (int item = 1 + static_cast<int>(random() % 5); item > 0; --item) {
                const bool tag = inside && random() % 4 == 0;
                const Bytes opener = tag ? B("<e ") : B("<?");
                bytes.insert(bytes.end(), opener.begin(), opener.end());
                for (int n = static_cast<int>(random() % (random() % 3 == 0 ? 100 : 24)); n > 0; --n)
                    bytes.push_back(alphabet[random() % alphabet.size()]);
                const Bytes closer = tag ? B("/>") : B("?>");
                bytes.insert(bytes.end(), closer.begin(), closer.end());
                if (random() % 2 == 0)
                    bytes.push_back('\n');
            }
            if (round % 3 != 0) {
                const Bytes rest = inside ? B("</r>") : B("<r a='1'/>");
                bytes.insert(bytes.end(), rest.begin(), rest.end());
            }
            SCOPED_TRACE(round);
            ExpectSameParse(bytes);
        }
    }
}

/*
 * Fixes what the parser accepts, rejects and reports, and then how the writer turns a tree back
 * into text. Inputs go through Parse, and the result is compared as a Dump string, as a null
 * document or as the fields of CXParseInfo. Rejecting a text and recording an error are separate
 * things: a parse can fail without a record, and an attribute error in a processing instruction is
 * recorded while the document still comes out. Most writer tests build their trees by hand; the
 * last one parses, writes and parses again.
 */
#include "xml/xml_parser.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Parses from an exact-size copy, so a read past the end of the text is a sanitizer error.
std::unique_ptr<CXDocument> Parse(std::u16string_view text, CXParseInfo* info = nullptr)
{
    const std::vector<char16_t> exact(text.begin(), text.end());
    return ParseDocument(std::u16string_view(exact.data(), exact.size()), info);
}

std::u16string Repeat(std::u16string_view part, int count)
{
    std::u16string out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

} // namespace

TEST(XmlParser, RecordsEachErrorWithItsPositionAndMessage)
{
    // Positions are indexes into the text. An unclosed tag is reported just after its slash, an
    // end tag cut off by the end of the text at the start of its name, an attribute at the start
    // of its name, and a mismatch one past the character that ended the name. In the row with "</b
    // c>", the name starts at 5 and the blank at 6 ends it, so the position is 7.
    const struct {
        const char16_t* text;
        int32_t code;
        std::size_t pos;
        const char16_t* message;
    } cases[] = {
        {u"<a/b>", kXErrorUnclosedTag, 3, u"Element must be closed."},
        {u"<a/", kXErrorUnclosedTag, 3, u"Element must be closed."},
        {u"<r><a x='1'/ ></r>", kXErrorUnclosedTag, 12, u"Element must be closed."},
        {u"<a></a", kXErrorEndTagAtEnd, 5, u"Element <a> not closed"},
        {u"<a></  a", kXErrorEndTagAtEnd, 7, u"Element <a> not closed"},
        {u"<r><Ch>x</Ch", kXErrorEndTagAtEnd, 10, u"Element <Ch> not closed"},
        {u"<a></b>", kXErrorEndTagMismatch, 7, u"'<a> ... </b>' is not well-formed."},
        {u"<a><b></a>", kXErrorEndTagMismatch, 10, u"'<b> ... </a>' is not well-formed."},
        {u"<a></b c>", kXErrorEndTagMismatch, 7, u"'<a> ... </b>' is not well-formed."},
        {u"<Brisko></brisko>", kXErrorEndTagMismatch, 17, u"'<Brisko> ... </brisko>' is not well-formed."},
        {u"<a></a\n>", kXErrorEndTagMismatch, 8, u"'<a> ... </a\n>' is not well-formed."},
        {u"<a b>", kXErrorAttribute, 3, u"Attribute has error"},
        {u"<a b='1' c/>", kXErrorAttribute, 9, u"Attribute has error"},
        {u"  <a\n b>", kXErrorAttribute, 6, u"Attribute has error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        CXParseInfo info;
        EXPECT_EQ(Parse(c.text, &info), nullptr);
        EXPECT_TRUE(info.m_bError);
        EXPECT_EQ(info.m_nErrorCode, c.code);
        EXPECT_EQ(info.m_errorPos, c.pos);
        // The message quotes the end tag's name as it was read. A line feed does not end that
        // name, so it becomes part of it and makes the two names differ.
        EXPECT_EQ(info.m_strErrorMessage, c.message);
    }
}

TEST(XmlParser, OnlyTheFirstErrorIsRecorded)
{
    CXParseInfo info;
    // A set m_bError makes the parser treat an error as already recorded. A CXParseInfo that is
    // used again must therefore be reset first, or the next error leaves no trace in it.
    info.m_bError = true;
    EXPECT_EQ(Parse(u"<a></b>", &info), nullptr);
    EXPECT_EQ(info.m_nErrorCode, 0);
    EXPECT_FALSE(info.m_errorPos.has_value());
    EXPECT_TRUE(info.m_strErrorMessage.empty());
}

// In these cases the null document is what tells of the failure, so a caller must test the
// document and not rely on m_bError.
TEST(XmlParser, FailuresThatRecordNothing)
{
    const char16_t* cases[] = {
        u"<abc",                          // the text ends inside a start tag's name
        u"<a ",                           // ... or its attributes
        u"<a b='1",
        u"<a b=1",
        u"<a b=",
        u"<r>x<b/>y</r>",                 // a second run of text
        u"<r><a>x<b/>y</a></r>",
        u"<r><a>x<!--c-->y</a></r>",
        u"<r><!--c-->text</r>",           // text after a comment directly inside the document element
        u"<!--c-->text<r/>",              // ... or at the top level
        u"<r><a><?pi?>text</a></r>",      // text after a processing instruction deeper down
        u"<?xml version='1.0'",           // unterminated processing instruction, comment, CDATA
        u"<?",
        u"<r><!-- x",
        u"<r><a><!-- x -- >",
        u"<r><![CDATA[x]]",
        u"<r/><!-- after",
        u"<!--",
    };
    for (const char16_t* text : cases) {
        SCOPED_TRACE(Narrow(text));
        CXParseInfo info;
        EXPECT_EQ(Parse(text, &info), nullptr);
        EXPECT_FALSE(info.m_bError);
        EXPECT_EQ(info.m_nErrorCode, 0);
    }
}

// An end tag's name ends at a blank and parsing goes on right after it, which is how a ">" can be
// left over as text of the parent. The closing mark of a comment may share its dashes with the
// opening one, which gives an empty comment, and "<?>" shares its question mark likewise.
TEST(XmlParser, LenientCasesBuildTheseTrees)
{
    // A backslash keeps the next character from ending a text or value, and both stay in the
    // result; entities are not decoded. White space before a text is dropped, after it kept. Text
    // at the top level ends the parse without an error when it comes first or directly follows the
    // document element.
    const struct {
        std::u16string text;
        const char* tree;
    } cases[] = {
        // An end tag with a space before ">" leaves the ">" to the parent's text.
        {u"<r><a>x</a ></r>", "(1 r '>'(1 a 'x'))"},
        {u"<a></a >", "(1 a '')"},
        {u"<a></ a>", "(1 a '')"},
        // An unquoted value keeps its "/" and the element stays open.
        {u"<r><a v=x/>t</a></r>", "(1 r ''(1 a [v=x/] 't'))"},
        {u"<a b c=\"1\"/>", "(1 a [b=] [c=1] '')"},
        {u"<a b = '1'/>", "(1 a [b=1] '')"},
        {u"<a b\t=\"1\"/>", "(1 a [b\\u0009=1] '')"},
        {u"<r><![cdata[x<y]]><![CData[z]]></r>", "(1 r ''(5 'x<y')(5 'z'))"},
        {u"<a v=\"&amp;\">&lt;&#65;</a>", "(1 a [v=&amp;] '&lt;&#65;')"},
        {u"<r><a><!--c-->text</a></r>", "(1 r ''(1 a 'text'(4 'c')))"},
        {u"<r><a><![CDATA[x]]>y</a></r>", "(1 r ''(1 a 'y'(5 'x')))"},
        {u"<a v=\"x\\\"y\" w='say \"hi\"'/>", "(1 a [v=x\\\"y] [w=say \"hi\"] '')"},
        {u"<a>x\\<y</a>", "(1 a 'x\\<y')"},
        {u"<a v=x\\ y w=z\\>q>", "(1 a [v=x\\ y] [w=z\\>q] '')"},
        {u"<a v='  padded '/>", "(1 a [v=  padded ] '')"},
        // Elements still open at the end of the text count as complete.
        {u"<r><a>", "(1 r ''(1 a ''))"},
        {u"<r><a>text", "(1 r ''(1 a 'text'))"},
        {u"<r/>junk<x>", "(1 r '')"},
        {u"<r/>\r\n<!--after--><?pi?>", "(1 r '')(4 'after')(3 pi)"},
        {u"", ""},
        {u"  \r\n ", ""},
        {u"hello", ""},
        {u"x<r/>", ""},
        {u"</a>", ""},
        {u"<!--><r/>", "(4 '')(1 r '')"},
        {u"<!---><r/>", "(4 '')(1 r '')"},
        {u"<?><r/>", "(3 )(1 r '')"},
        {u"<?xml version=\"1.0\" encoding='x'?>\r\n<r/>", "(3 xml [version=1.0] [encoding=x])(1 r '')"},
        {u"<?pi?><!--c--><r><?inner x='1'?><a/></r><!--after-->",
         "(3 pi)(4 'c')(1 r ''(3 inner [x=1])(1 a ''))(4 'after')"},
        {u"<r>\r\n\t<a/>\r\n\t<b/>\r\n</r>", "(1 r ''(1 a '')(1 b ''))"},
        {u"<r>  lead and trail  </r>", "(1 r 'lead and trail  ')"},
        {u"<r><a/>tail</r>", "(1 r 'tail'(1 a ''))"},
        {u"<r\tx='1'></r>", "(1 r [x=1] '')"},
        {u"<r\r\n/>", "(1 r '')"},
        {u"<a>\r\n</a>", "(1 a '')"},
        {std::u16string(u"<r>ab\0cd</r>", 12), "(1 r 'ab')"},
        {u"<r>\u00e9\u4e2d\U0001F600</r>", "(1 r '\\u00E9\\u4E2D\\uD83D\\uDE00')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        CXParseInfo info;
        const auto doc = Parse(c.text, &info);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(Dump(*doc), c.tree);
        EXPECT_FALSE(info.m_bError);
    }
}

// Everything a parse reports, as one string.
std::string Outcome(const std::u16string& text)
{
    CXParseInfo info;
    const auto doc = Parse(text, &info);
    std::string out = doc ? Dump(*doc) : "no document";
    // An error can go together with a document, so it is added in either case. A missing position
    // would read as 0.
    if (info.m_bError)
        out += " | error " + std::to_string(info.m_nErrorCode) + " at " + std::to_string(info.m_errorPos.value_or(0));
    return out;
}

TEST(XmlParser, ProcessingInstructionShapes)
{
    // Declarations and instructions whose attributes stand inside them give the trees they
    // always gave: alone before the document element, and a hundred times over inside it.
    const struct {
        // Each text must leave the parser where another instruction or an element can start. One
        // row is split into two literals because "?" "?>" in one piece is a trigraph for a closing
        // brace in older language modes.
        std::u16string instructions;
        const char* tree;
    } cases[] = {
        {u"<?xml version=\"1.0\"?>", "(3 xml [version=1.0])"},
        {u"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n",
         "(3 xml [version=1.0] [encoding=UTF-8] [standalone=yes])"},
        {u"<?xml version=\"1.0\" ?>", "(3 xml [version=1.0])"},
        {u"<?xml version=\"1.0\"\r\n?>", "(3 xml [version=1.0])"},
        {u"<?pi?>", "(3 pi)"},
        {u"<?pi ?>", "(3 pi)"},
        {u"<?>", "(3 )"},
        {u"<?" u"?>", "(3 )"},
        {u"<?pi a=\"x y\" b='q\"r'?>", "(3 pi [a=x y] [b=q\"r])"},
        {u"<?pi a = \"1\"?>", "(3 pi [a=1])"},
        {u"<?pi a=\"\" b=''?>", "(3 pi [a=] [b=])"},
        {u"<?pi a=\"\\\"x\"?>", "(3 pi [a=\\\"x])"},
        {u"<?pi a b ?>", "(3 pi [a=] [b=])"},
        {u"<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>", "(3 xml-stylesheet [type=text/xsl] [href=s.xsl])"},
        {u"<?pi a='1'?><?pi b='2'?><!--c--><?pi c='3' ?>", "(3 pi [a=1])(3 pi [b=2])(4 'c')(3 pi [c=3])"},
        {u"<?pi\ta=\"1\"?>", "(3 pi\\u0009a=\"1\")"},
        {u"<?pi a=\"1>2\"?>", "(3 pi [a=1>2])"},
        {u"<?pi a=\"?\"?>", "(3 pi [a=?])"},
    };
    // A tab does not end an instruction's name, so the row with a tab gives one long name and no
    // attribute. An element's name does end at a tab, as the lenient cases show.
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.instructions));
        EXPECT_EQ(Outcome(c.instructions + u"<r/>"), std::string(c.tree) + "(1 r '')");
        std::string many = "(1 r ''";
        for (int i = 0; i < 100; ++i)
            many += c.tree;
        EXPECT_EQ(Outcome(u"<r>" + Repeat(c.instructions, 100) + u"</r>"), many + ")");
    }
    // Text after an instruction makes the parse fail, at the top level as well as inside a nested
    // element.
    const struct {
        std::u16string text;
        const char* outcome;
    } others[] = {
        {u"<r><?inner x='1'?><a/><?inner?></r>", "(1 r ''(3 inner [x=1])(1 a '')(3 inner))"},
        {u"<r/><?after z='9'?>", "(1 r '')(3 after [z=9])"},
        {u"<?pi a='1'?>text<r/>", "no document"},
        {u"<?pi a='1'", "no document"},
        {u"<r><a><?pi a='1'?>text</a></r>", "no document"},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(Outcome(c.text), c.outcome);
    }
}

TEST(XmlParser, ProcessingInstructionScansEndAtTheirOwnEnd)
{
    // A name or value that would run past the "?>" ends there: a name without "=" before the
    // end is an attribute error (recorded, not failing), a value stops at the "?".
    const struct {
        // In the first row the name a starts at index 5 and meets the "?>" before an "=", so error
        // 4, kXErrorAttribute, is recorded at 5 and r is then parsed as usual. In the last row the
        // unclosed a fails the parse, yet the outcome still shows the earlier error.
        std::u16string text;
        const char* outcome;
    } cases[] = {
        {u"<?pi a?><r b='1'/>", "(3 pi)(1 r [b=1] '') | error 4 at 5"},
        {u"<?a>b?><r/>", "(3 a)(1 r '') | error 4 at 3"},
        {u"<?pi a=1?><r/>", "(3 pi [a=1])(1 r '')"},
        {u"<?pi a='x?><r b='1'/>", "(3 pi [a=x])(1 r [b=1] '')"},
        {u"<?pi a b=1?><r/>", "(3 pi [a=] [b=1])(1 r '')"},
        {u"<?pi a=\"1\" b?> <r c='2'/>", "(3 pi [a=1])(1 r [c=2] '') | error 4 at 11"},
        {u"<?pi bad?><r><a/x></r>", "no document | error 4 at 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ(Outcome(c.text), c.outcome);
    }
}

TEST(XmlParser, TextMadeOfProcessingInstructionsParsesInOnePass)
{
    // Each of these scanned to the end of the text for every instruction; a megabyte of them
    // took minutes.
    for (const std::u16string shape : {u"<?a>b?>", u"<?pi a?>", u"<?p 'x?>", u"<?x=\"?>"}) {
        SCOPED_TRACE(Narrow(shape));
        // About a million units in total: a shape of 8 units is repeated 131072 times and gives
        // 131073 nodes with the r at the end. No time is measured, so a quadratic scan would show
        // as a very slow run, not as a failed check.
        const int count = (1 << 20) / static_cast<int>(shape.size());
        const auto doc = Parse(Repeat(shape, count) + u"<r/>");
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->m_nodes.size(), static_cast<std::size_t>(count) + 1);
        EXPECT_NE(doc->GetDocumentElement(), nullptr);
    }
}

TEST(XmlParser, LinksOfTheParsedTree)
{
    const auto doc = Parse(u"<?xml?><r><a/><!--c--></r>");
    ASSERT_NE(doc, nullptr);
    CXNode* root = doc->GetDocumentElement();
    ASSERT_NE(root, nullptr);
    // A top-level node points to the document and a nested one to its parent, so the way from a
    // nested node to the document leads up through the parents.
    EXPECT_EQ(root->m_pDocument, doc.get());
    EXPECT_EQ(root->m_pParent, nullptr);
    EXPECT_EQ(doc->m_nodes[0]->m_pDocument, doc.get());
    for (const auto& child : root->m_children) {
        EXPECT_EQ(child->m_pParent, root);
        EXPECT_EQ(child->m_pDocument, nullptr);
    }
    // The declaration is read as a processing instruction, not as a prolog.
    const auto& declaration = *doc->m_nodes[0];
    EXPECT_EQ(typeid(declaration), typeid(CXProcessInfo));
}

TEST(XmlParser, AttributeErrorInAProcessingInstructionDoesNotFail)
{
    // No CXParseInfo is passed, so the record is read from the document's own m_parseInfo.
    const auto doc = Parse(u"<?pi bad?><r/>");
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetDocumentElement(), nullptr);
    EXPECT_TRUE(doc->m_parseInfo.m_bError);
    EXPECT_EQ(doc->m_parseInfo.m_nErrorCode, kXErrorAttribute);
    EXPECT_EQ(doc->m_parseInfo.m_errorPos, 5u);
    EXPECT_EQ(doc->m_parseInfo.m_strErrorMessage, u"Attribute has error");

    // A later error still fails the parse but is not recorded over the first.
    CXParseInfo info;
    EXPECT_EQ(Parse(u"<?pi bad?><r><a/x></r>", &info), nullptr);
    EXPECT_EQ(info.m_nErrorCode, kXErrorAttribute);
    EXPECT_EQ(info.m_errorPos, 5u);
}

TEST(XmlParser, NestingDepthIsBounded)
{
    const auto atLimit = Parse(Repeat(u"<a>", kXMaxDepth));
    ASSERT_NE(atLimit, nullptr);
    int depth = 0;
    for (const CXNode* n = atLimit->GetDocumentElement(); n != nullptr; n = n->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, kXMaxDepth);
    EXPECT_EQ(Parse(Repeat(u"<a>", kXMaxDepth + 1)), nullptr);
    // An element closed in its own tag counts as a level too: b would be one past the limit.
    EXPECT_EQ(Parse(Repeat(u"<a>", kXMaxDepth) + u"<b/>"), nullptr);
    EXPECT_EQ(Parse(Repeat(u"<a>", 200000)), nullptr);
    // Deep comments and text do not count as nesting.
    EXPECT_NE(Parse(u"<r>" + Repeat(u"<!--c-->", 5000) + u"</r>"), nullptr);
}

TEST(XmlParser, StepsRefuseAPositionWithoutTheirOpener)
{
    CXDocument doc;
    CXParseInfo info;
    const std::u16string text = u"<a/>";
    // The context holds plain pointers to text, doc and info, so these must outlive it.
    CXParseContext ctx{.pDocument = &doc,
                       .pBegin = text.data(),
                       .pEnd = text.data() + text.size(),
                       .pInfo = &info,
                       .nDepth = 0};
    // A step that does not find its opener returns null and leaves the document alone.
    // ParseElement returns where it stopped, here the end of the text.
    EXPECT_EQ(ParseProcessInfo(ctx, ctx.pBegin, nullptr), nullptr);
    EXPECT_EQ(ParseComment(ctx, ctx.pBegin, nullptr), nullptr);
    EXPECT_EQ(ParseCData(ctx, ctx.pBegin, nullptr), nullptr);
    EXPECT_TRUE(doc.m_nodes.empty());
    EXPECT_EQ(ParseElement(ctx, ctx.pBegin, nullptr), ctx.pEnd);
    EXPECT_NE(doc.GetDocumentElement(), nullptr);
}

TEST(XmlWriter, ElementFormsWithAndWithoutFormatting)
{
    auto root = MakeNode(u"r", u"tail");
    root->AddAttribute(u"k", u"v");
    root->AppendChildNode(MakeNode(u"a"))->AddAttribute(u"x", u"1");
    root->AppendChild(MakeComment(u"c"));
    root->AppendChild(MakeNode(u"b", u"t"));

    CXWriteOptions formatted;
    // Formatted, an element starts on a new line with one tab for each level, while a comment
    // follows directly. Text beside children gets its own line, but b, which holds only text,
    // stays on one.
    EXPECT_EQ(root->GetXml(formatted), u"\r\n<r k=\"v\">\r\n\t<a x=\"1\"/><!--c-->\r\n\t<b>t</b>\r\n\ttail\r\n</r>");
    EXPECT_EQ(formatted.m_nLevel, 0);

    CXWriteOptions plain;
    plain.m_bFormat = false;
    EXPECT_EQ(root->GetXml(plain), u"<r k=\"v\"><a x=\"1\"/><!--c--><b>t</b>tail</r>");
    plain.m_chQuote = u'\'';
    EXPECT_EQ(root->GetXml(plain), u"<r k='v'><a x='1'/><!--c--><b>t</b>tail</r>");
}

TEST(XmlWriter, IndentationFollowsDepthAndIsRestored)
{
    auto root = MakeNode(u"r");
    root->AppendChildNode(MakeNode(u"a"))->AppendChild(MakeNode(u"b"));
    CXWriteOptions o;
    EXPECT_EQ(root->GetXml(o), u"\r\n<r>\r\n\t<a>\r\n\t\t<b/>\r\n\t</a>\r\n</r>");
    // The level is the depth to start from: with 2, a begins after two tabs and b after three.
    o.m_nLevel = 2;
    EXPECT_EQ(root->GetChild(0)->GetXml(o), u"\r\n\t\t<a>\r\n\t\t\t<b/>\r\n\t\t</a>");
    EXPECT_EQ(o.m_nLevel, 2);
}

TEST(XmlWriter, TextRules)
{
    CXWriteOptions o;
    o.m_bFormat = false;
    // Text starting with a carriage return is left out, which keeps formatted output stable.
    EXPECT_EQ(MakeNode(u"r", u"\r\nx")->GetXml(o), u"<r></r>");
    // A leading line feed alone does not drop the text. In the case above, the dropped text still
    // makes the writer use a start and an end tag instead of the short form.
    EXPECT_EQ(MakeNode(u"r", u"\nx")->GetXml(o), u"<r>\nx</r>");
    // Nothing is escaped on output.
    auto node = MakeNode(u"r", u"a<b&c");
    node->AddAttribute(u"q", u"say \"hi\"");
    // The parser leaves entities as written, so escaping here would change them again on each
    // round trip. In return, a value that holds the quote character does not read back as it was.
    EXPECT_EQ(node->GetXml(o), u"<r q=\"say \"hi\"\">a<b&c</r>");
}

TEST(XmlWriter, ValuesOnlyWritesOnlyTheValueAttribute)
{
    auto node = MakeNode(u"AIDivide");
    node->AddAttribute(u"Name", u"n");
    node->AddAttribute(u"Value", u"16");
    node->AddAttribute(u"value", u"x");
    auto pi = MakeProcessInfo(u"pi");
    pi->AddAttribute(u"a", u"1");
    pi->AddAttribute(u"Value", u"2");
    CXWriteOptions o;
    o.m_bFormat = false;
    o.m_bValuesOnly = true;
    // The name is compared with its case, so Name and value are both left out.
    EXPECT_EQ(node->GetXml(o), u"<AIDivide Value=\"16\"/>");
    EXPECT_EQ(pi->GetXml(o), u"<?pi Value=\"2\"?>");
}

TEST(XmlWriter, OtherNodeForms)
{
    CXWriteOptions o;
    o.m_nLevel = 3;
    auto pi = MakeProcessInfo(u"pi");
    pi->AddAttribute(u"a", u"1");
    EXPECT_EQ(pi->GetXml(o), u"<?pi a=\"1\"?>");
    EXPECT_EQ(MakeComment(u" c ")->GetXml(o), u"<!-- c -->");
    EXPECT_EQ(MakeCData(u"<x>")->GetXml(o), u"<![CDATA[<x>]]>");
    EXPECT_EQ(CXElement().GetXml(o), u"");
    CXAttrElement attributes;
    attributes.AddAttribute(u"a", u"1");
    attributes.AddAttribute(u"b", u"");
    // Each attribute brings its own leading blank, so the list can follow a tag's name directly.
    EXPECT_EQ(attributes.GetXml(o), u" a=\"1\" b=\"\"");
    EXPECT_EQ(o.m_nLevel, 3);
}

TEST(XmlWriter, GetTextIsTheInnerText)
{
    auto root = MakeNode(u"r", u"R");
    CXNode* a = root->AppendChildNode(MakeNode(u"a", u"A"));
    a->AppendChild(MakeCData(u"D"));
    root->AppendChild(MakeComment(u"C"));
    root->AppendChild(MakeProcessInfo(u"P"));
    root->AppendChild(MakeNode(u"b", u"B"));
    // The children's text comes first, in their order, then the node's own: a gives D and A, b
    // gives B, and R ends the string. The comment and the instruction add nothing.
    EXPECT_EQ(root->GetText(), u"DABR");
    EXPECT_EQ(MakeCData(u"D")->GetText(), u"D");
    EXPECT_EQ(MakeComment(u"C")->GetText(), u"");
    EXPECT_EQ(MakeProcessInfo(u"P")->GetText(), u"");
}

TEST(XmlWriter, RoundTripsThroughTheParser)
{
    const struct {
        std::u16string text;
        bool formattedToo; // formatting adds white space to a text that stands beside children
    } cases[] = {
        {u"<r k=\"v\"><a x=\"1\"/><!--c--><b>t</b><![CDATA[d<]]><?pi q=\"1\"?></r>", true},
        {u"<Brisko><DigIn><Ch Name=\"&amp;\" Tip=\"\"/></DigIn><AIDivide Value=\"16\"/></Brisko>", true},
        {u"<r><a/>tail</r>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        const auto doc = Parse(c.text);
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->GetDocumentElement(), nullptr);
        CXWriteOptions plain;
        plain.m_bFormat = false;
        EXPECT_EQ(doc->GetDocumentElement()->GetXml(plain), c.text);
        // In the last row, formatting would put a line break after tail. The parser keeps white
        // space that follows a text, so the tree read back would differ.
        if (!c.formattedToo)
            continue;
        CXWriteOptions formatted;
        const std::u16string once = doc->GetDocumentElement()->GetXml(formatted);
        const auto again = Parse(once);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Dump(*again), Dump(*doc));
        // Writing the tree read back must give the same text, so white space does not grow from
        // one writing to the next.
        EXPECT_EQ(again->GetDocumentElement()->GetXml(formatted), once);
    }
}

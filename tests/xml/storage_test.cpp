// Parsed documents keep their nodes in an arena, nodes made in code live on the heap; these
// tests mix the two in every way the model allows. Under the sanitizers a leak, a double free
// or a read of freed memory fails them.
#include "xml/xml_parser.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<CXDocument> Parse(std::u16string_view text)
{
    auto doc = ParseDocument(text);
    EXPECT_NE(doc, nullptr) << Narrow(text);
    return doc;
}

// The element children of a node by looking at every child, to hold m_elements against.
std::vector<CXNode*> ElementsByHand(const CXNode& node)
{
    std::vector<CXNode*> out;
    for (const auto& child : node.m_children)
        if (child->m_nType == kXTypeNode && dynamic_cast<CXNode*>(child.get()) != nullptr)
            out.push_back(static_cast<CXNode*>(child.get()));
    return out;
}

void ExpectConsistent(const CXNode& node)
{
    const std::vector<CXNode*> expected = ElementsByHand(node);
    ASSERT_EQ(node.m_elements.size(), expected.size());
    EXPECT_EQ(node.GetChildCount(), expected.size());
    std::size_t i = 0;
    for (CXNode* element : node.m_elements) {
        EXPECT_EQ(element, expected[i]);
        EXPECT_EQ(node.GetChild(static_cast<std::ptrdiff_t>(i)), expected[i]);
        ++i;
    }
    for (const auto& child : node.m_children)
        EXPECT_EQ(child->m_pParent, &node);
}

const char16_t kSample[] = u"<?xml version='1.0'?><!--top--><Brisko k='v'><DigIn><Ch Name='a' Tip='x'/><!--c--><Ch Name='b'/>"
                           u"</DigIn><Note>text</Note><Raw><![CDATA[d]]></Raw></Brisko><!--after-->";

} // namespace

TEST(XmlStorage, ParsedDocumentsTakeEveryEdit)
{
    auto doc = Parse(kSample);
    ASSERT_NE(doc, nullptr);
    CXNode* root = doc->GetDocumentElement();
    CXNode* digIn = root->FindChild(u"DigIn");
    CXNode* first = digIn->GetChild(0);
    // Strings of nodes and attributes, replaced and emptied.
    root->m_strName = u"Renamed";
    first->FindAttribute(u"Name")->m_strValue = u"a longer name than before";
    first->FindAttribute(u"Tip")->m_strName.clear();
    static_cast<CXComment&>(*digIn->m_children[1]).m_strText = u"changed";
    root->FindChild(u"Note")->m_strText = root->FindChild(u"Note")->m_strText;
    // Attributes added, copied and removed.
    CXAttribute* kept = first->FindAttribute(u"Name");
    for (int i = 0; i < 50; ++i)
        first->AddAttribute(u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), u"v");
    EXPECT_EQ(first->FindAttribute(u"Name"), kept) << "attributes keep their place as more are added";
    EXPECT_EQ(kept->m_strValue, u"a longer name than before");
    digIn->GetChild(1)->CopyFrom(*first);
    root->FindChild(u"Raw")->RemoveAllAttributes();
    root->RemoveAllAttributes();
    root->AddAttribute(u"after", u"removal");
    // Children appended under parsed nodes, parsed nodes emptied.
    digIn->AppendChild(MakeNode(u"Ch", u"made"))->m_pParent->AppendChild(MakeComment(u"made too"));
    root->FindChild(u"Note")->AppendChildNode(MakeNode(u"Inner"))->AppendChild(MakeCData(u"deep"));
    ExpectConsistent(*root);
    // Init is meant for new nodes: it empties the node and clears its own links too.
    CXNode* raw = root->FindChild(u"Raw");
    raw->Init();
    EXPECT_EQ(raw->m_pParent, nullptr);
    raw->m_pParent = root;
    doc->AppendNode(MakeProcessInfo(u"end"));

    EXPECT_EQ(Dump(*doc), "(3 xml [version=1.0])(4 'top')(1 Renamed [after=removal] ''"
                          "(1 DigIn ''(1 Ch [Name=a longer name than before] [=x]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v] '')"
                          "(4 'changed')(1 Ch [Name=a longer name than before] [=x]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v]"
                          " [n0=v] [n1=v] [n2=v] [n3=v] [n4=v] [n5=v] [n6=v] [n7=v] [n8=v] [n9=v] '')"
                          "(1 Ch 'made')(4 'made too'))"
                          "(1 Note 'text'(1 Inner ''(5 'deep')))(1  ''))(4 'after')(3 end)");
    ExpectConsistent(*digIn);
    ExpectConsistent(*root);
}

TEST(XmlStorage, AReplacedDocumentElementOutlivesItsDocument)
{
    auto doc = Parse(kSample);
    ASSERT_NE(doc, nullptr);
    const std::string before = Dump(*doc->GetDocumentElement());
    CXNode* digIn = doc->GetDocumentElement()->FindChild(u"DigIn");
    std::unique_ptr<CXNode> old = doc->SetDocumentElement(MakeNode(u"New"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->m_pDocument, nullptr);
    EXPECT_EQ(Dump(*doc), "(3 xml [version=1.0])(4 'top')(1 New '')(4 'after')");
    doc.reset();
    // The old element and what was found in it before stay valid with their new owner.
    EXPECT_EQ(Dump(*old), before);
    EXPECT_EQ(digIn->GetChild(1)->FindAttribute(u"Name")->m_strValue, u"b");
    digIn->AppendChild(MakeNode(u"Added"));
    EXPECT_EQ(Dump(*old->Clone()), Dump(*old));

    // Handed on to other owners: a tree built in code, another parsed document, its own.
    auto holder = MakeNode(u"holder");
    holder->AppendChild(std::move(old));
    auto second = Parse(u"<a><b/></a>");
    auto third = Parse(kSample);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    second->GetDocumentElement()->GetChild(0)->AppendChild(third->SetDocumentElement(MakeNode(u"Other")));
    std::unique_ptr<CXNode> back = third->SetDocumentElement(MakeNode(u"Again"));
    EXPECT_EQ(back->m_strName, u"Other");
    third->SetDocumentElement(std::move(back));
    EXPECT_EQ(third->GetDocumentElement()->m_strName, u"Other");
    holder.reset();
    second.reset();
    third.reset();
}

TEST(XmlStorage, ElementListsFollowEveryChange)
{
    auto doc = Parse(u"<r><all><a/><b/></all><mixed><!--c--><a/><?p?><b/></mixed><none><!--c--><?p?></none><empty/></r>");
    ASSERT_NE(doc, nullptr);
    CXNode* root = doc->GetDocumentElement();
    for (CXNode* section : root->m_elements) {
        SCOPED_TRACE(Narrow(section->m_strName));
        ExpectConsistent(*section);
        section->AppendChild(MakeNode(u"x"));
        ExpectConsistent(*section);
        section->AppendChild(MakeComment(u"y"));
        ExpectConsistent(*section);
        section->AppendChild(MakeNode(u"z"));
        ExpectConsistent(*section);
        EXPECT_EQ(section->m_elements.back()->m_strName, u"z");
    }
    // The same on nodes made in code, and on a plain node that only claims to be an element.
    auto made = MakeNode(u"m");
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0)
            made->AppendChild(MakeComment(u"c"));
        else if (i % 7 == 0) {
            auto fake = std::make_unique<CXElement>();
            fake->m_nType = kXTypeNode;
            made->AppendChild(std::move(fake));
        } else
            made->AppendChild(MakeNode(u"e"));
        ExpectConsistent(*made);
    }
}

TEST(XmlStorage, LongListsParseAndGrow)
{
    // Long enough that the parser keeps the list it gathered them in.
    std::u16string text = u"<r>";
    for (int i = 0; i < 3000; ++i)
        text += i % 10 == 0 ? u"<!--c-->" : u"<a n='1'/>";
    text += u"<tail/></r>";
    auto doc = Parse(text);
    ASSERT_NE(doc, nullptr);
    CXNode* root = doc->GetDocumentElement();
    EXPECT_EQ(root->m_children.size(), 3001u);
    EXPECT_EQ(root->GetChildCount(), 2701u);
    ExpectConsistent(*root);
    EXPECT_EQ(root->GetChild(2700)->m_strName, u"tail");
    for (int i = 0; i < 100; ++i)
        root->AppendChild(i % 2 ? MakeNode(u"more") : std::unique_ptr<CXElement>(MakeComment(u"more")));
    ExpectConsistent(*root);
    EXPECT_EQ(root->m_children.size(), 3101u);
}

TEST(XmlStorage, NamesAreSharedButEachNodeOwnsItsText)
{
    auto doc = Parse(u"<r><Ch Name='x'/><Ch Name='y'/></r>");
    ASSERT_NE(doc, nullptr);
    CXNode* a = doc->GetDocumentElement()->GetChild(0);
    CXNode* b = doc->GetDocumentElement()->GetChild(1);
    EXPECT_EQ(a->m_strName.data(), b->m_strName.data()) << "one text for equal names";
    a->m_strName = u"Changed";
    a->m_attributes[0]->m_strName = u"Other";
    EXPECT_EQ(b->m_strName, u"Ch");
    EXPECT_EQ(b->m_attributes[0]->m_strName, u"Name");
    // Copies of strings are independent of the document.
    CXString copy = b->m_strName;
    std::u16string plain = b->FindAttribute(u"Name")->m_strValue;
    doc.reset();
    EXPECT_EQ(copy, u"Ch");
    EXPECT_EQ(plain, u"y");
}

TEST(XmlStorage, VeryDeepTreesBuiltInCodeWriteCloneAndGo)
{
    // Parsed trees stop at kXMaxDepth levels, trees built in code do not.
    constexpr int kDepth = 300'000;
    auto root = MakeNode(u"n", u"t");
    CXNode* tip = root.get();
    for (int i = 1; i < kDepth; ++i) {
        if (i % 1000 == 0)
            tip->AppendChild(MakeCData(u"d"));
        tip = tip->AppendChildNode(MakeNode(u"n", u"t"));
    }
    CXWriteOptions plain;
    plain.m_bFormat = false;
    const std::u16string xml = root->GetXml(plain);
    EXPECT_EQ(xml.size(), std::size_t(kDepth) * std::u16string_view(u"<n>t</n>").size() +
                              (kDepth - 1) / 1000 * std::u16string_view(u"<![CDATA[d]]>").size());
    EXPECT_EQ(xml.substr(0, 6), u"<n><n>");
    EXPECT_EQ(xml.substr(xml.size() - 10), u"t</n>t</n>");
    const std::u16string text = root->GetText();
    EXPECT_EQ(text.size(), std::size_t(kDepth) + (kDepth - 1) / 1000);

    const std::unique_ptr<CXNode> copy = root->Clone();
    EXPECT_EQ(copy->GetXml(plain), xml);
    root.reset();
    const CXNode* last = copy.get();
    int depth = 1;
    while (last->GetChildCount() == 1) {
        last = last->GetChild(0);
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
}

TEST(XmlStorage, FormattedWritingOfADeepTree)
{
    // Formatting indents by depth, so the output grows with its square; a few thousand levels.
    constexpr int kDepth = 3000;
    auto root = MakeNode(u"n");
    CXNode* tip = root.get();
    for (int i = 1; i < kDepth; ++i)
        tip = tip->AppendChildNode(MakeNode(u"n"));
    CXWriteOptions o;
    const std::u16string xml = root->GetXml(o);
    EXPECT_EQ(o.m_nLevel, 0);
    // Level L opens after L tabs and, above the innermost element, closes after L more.
    EXPECT_EQ(std::count(xml.begin(), xml.end(), u'\t'), std::ptrdiff_t(kDepth - 1) * (kDepth - 1));
    EXPECT_EQ(xml.substr(xml.size() - 6), u"\r\n</n>");
    EXPECT_EQ(ParseDocument(xml), nullptr) << "more levels than the parser takes";
}

TEST(XmlStorage, DocumentsOnSeveralThreadsStayApart)
{
    // Each document belongs to one thread; what they share (the count of edits, the arenas
    // of handed-out elements) is safe between them.
    std::vector<std::thread> threads;
    std::vector<std::string> dumps(4);
    for (std::size_t t = 0; t < dumps.size(); ++t) {
        threads.emplace_back([t, &dumps] {
            for (int i = 0; i < 50; ++i) {
                auto doc = ParseDocument(kSample);
                doc->GetDocumentElement()->FindChild(u"DigIn")->AppendChild(MakeNode(u"t", std::u16string(1, char16_t(u'0' + t))));
                std::unique_ptr<CXNode> old = doc->SetDocumentElement(MakeNode(u"New"));
                doc.reset();
                dumps[t] = Dump(*old);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < dumps.size(); ++t)
        EXPECT_NE(dumps[t].find("(1 t '" + std::to_string(t) + "')"), std::string::npos) << dumps[t];
}

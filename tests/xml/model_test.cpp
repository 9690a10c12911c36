/*
 * Pins down the node classes of the XML model without the parser. Trees are built with the Make
 * helpers and the node factory, then checked through their links, through lookups and through
 * Dump, which turns a tree into a string. A node owns its children in m_children, while m_elements
 * holds plain pointers to those that are elements, and several tests check that the two lists and
 * the parent link stay in step. Others cover copies that stop halfway, the replacement of a
 * document's element and the destruction of a very deep tree.
 */
#include "xml/xml.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// <Brisko><!--note--><DigIn/><DigOut/></Brisko>, the shape the loader walks.
std::unique_ptr<CXNode> SampleRoot()
{
    auto root = MakeNode(u"Brisko");
    // The comment comes first so that positions in m_children and in GetChild differ: DigIn is 1
    // in the former and 0 in the latter.
    root->AppendChild(MakeComment(u"note"));
    root->AppendChild(MakeNode(u"DigIn"));
    root->AppendChild(MakeNode(u"DigOut"));
    return root;
}

} // namespace

TEST(XmlModel, TypeCodesOfEveryClass)
{
    const CXNodeFactory& f = XmlNodeFactory();
    EXPECT_EQ(CXElement().NewInstance()->m_nType, kXTypeElement);
    EXPECT_EQ(f.CreateNode()->m_nType, kXTypeNode);
    EXPECT_EQ(f.CreateProlog()->m_nType, kXTypeProlog);
    EXPECT_EQ(f.CreateProcessInfo()->m_nType, kXTypeProcessInfo);
    EXPECT_EQ(f.CreateComment()->m_nType, kXTypeComment);
    EXPECT_EQ(f.CreateCData()->m_nType, kXTypeCData);
    // A node with attributes but no class of its own makes a plain base node.
    const std::unique_ptr<CXElement> plain = CXAttrElement().NewInstance();
    EXPECT_EQ(plain->m_nType, kXTypeElement);
    // typeid on a reference to a polymorphic object gives the class of the object itself, which
    // can differ from what m_nType says.
    const CXElement& plainNode = *plain;
    EXPECT_EQ(typeid(plainNode), typeid(CXElement));
    // NewInstance keeps the receiver's class.
    const std::unique_ptr<CXElement> copy = CXCData().NewInstance();
    const CXElement& copyNode = *copy;
    EXPECT_EQ(typeid(copyNode), typeid(CXCData));
}

TEST(XmlModel, NewPrologIsTheXmlDeclaration)
{
    const auto prolog = XmlNodeFactory().CreateProlog();
    EXPECT_EQ(prolog->m_strName, u"xml");
    ASSERT_EQ(prolog->m_attributes.size(), 1u);
    EXPECT_EQ(prolog->m_attributes[0]->m_strName, u"version");
    EXPECT_EQ(prolog->m_attributes[0]->m_strValue, u"1.0");
    EXPECT_EQ(prolog->GetXml(), u"<?xml version=\"1.0\"?>");
    const auto made = prolog->NewInstance();
    const auto& madeNode = *made;
    EXPECT_EQ(typeid(madeNode), typeid(CXProlog));
}

TEST(XmlModel, ElementAndOtherChildrenAreCountedApart)
{
    auto root = MakeNode(u"r");
    // Both append calls take ownership and return a plain pointer, which is valid only as long as
    // the parent keeps the child.
    CXElement* comment = root->AppendChild(MakeComment(u"c"));
    CXNode* child = root->AppendChildNode(MakeNode(u"a"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(root->m_children.size(), 2u);
    EXPECT_EQ(root->m_elements.size(), 1u);
    EXPECT_EQ(root->GetChildCount(), 1u);
    EXPECT_EQ(root->GetChild(0), child);
    EXPECT_EQ(comment->m_pParent, root.get());
    EXPECT_EQ(child->m_pParent, root.get());
    // The parser's variant answers none for what is not an element, but still takes it.
    EXPECT_EQ(root->AppendChildNode(MakeCData(u"d")), nullptr);
    EXPECT_EQ(root->m_children.size(), 3u);
    EXPECT_EQ(root->AppendChild(nullptr), nullptr);
    EXPECT_EQ(root->m_children.size(), 3u);
}

TEST(XmlModel, GetChildBounds)
{
    const auto root = SampleRoot();
    const struct {
        // Signed, so that a negative index can be refused instead of turning into a huge one.
        // Index 2 gives none although the root has three children, since the comment does not
        // count.
        std::ptrdiff_t index;
        const char16_t* name;
    } cases[] = {
        {-1, nullptr}, {0, u"DigIn"}, {1, u"DigOut"}, {2, nullptr}, {3, nullptr}, {PTRDIFF_MAX, nullptr}, {PTRDIFF_MIN, nullptr},
    };
    for (const auto& c : cases) {
        const CXNode* got = root->GetChild(c.index);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << "index " << c.index;
        } else {
            ASSERT_NE(got, nullptr) << "index " << c.index;
            EXPECT_EQ(got->m_strName, c.name);
        }
    }
}

TEST(XmlModel, FindChildIsExactAndCaseSensitive)
{
    auto root = SampleRoot();
    CXNode* second = root->AppendChildNode(MakeNode(u"DigIn", u"second"));
    CXNode* found = root->FindChild(u"DigIn");
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, second) << "the first of two equal names counts";
    EXPECT_EQ(found, root->GetChild(0));
    // Wrong case, a trailing blank, a mere beginning, the empty name and the text of the comment
    // must not match.
    for (const char16_t* name : {u"digin", u"DIGIN", u"DigIn ", u"Dig", u"", u"note"})
        EXPECT_EQ(root->FindChild(name), nullptr) << Narrow(name);
}

TEST(XmlModel, DuplicateAttributesFirstWins)
{
    auto node = MakeNode(u"Ch");
    node->AddAttribute(u"Name", u"first");
    node->AddAttribute(u"Name", u"second");
    node->AddAttribute(u"Tip", u"");
    // Adding a name again does not overwrite: the list keeps both entries and the search answers
    // with the first. An empty value is found too, so a null result, not an empty string, tells
    // that an attribute is missing.
    ASSERT_EQ(node->m_attributes.size(), 3u);
    ASSERT_NE(node->FindAttribute(u"Name"), nullptr);
    EXPECT_EQ(node->FindAttribute(u"Name")->m_strValue, u"first");
    ASSERT_NE(node->FindAttribute(u"Tip"), nullptr);
    EXPECT_EQ(node->FindAttribute(u"Tip")->m_strValue, u"");
    EXPECT_EQ(node->FindAttribute(u"name"), nullptr);
    EXPECT_EQ(node->FindAttribute(u"Value"), nullptr);
    node->RemoveAllAttributes();
    EXPECT_TRUE(node->m_attributes.empty());
    EXPECT_EQ(node->FindAttribute(u"Name"), nullptr);
}

TEST(XmlModel, CloneCopiesMixedChildrenDeeply)
{
    auto root = MakeNode(u"r", u"tail");
    root->AddAttribute(u"k", u"v");
    root->AppendChild(MakeComment(u"c"));
    CXNode* a = root->AppendChildNode(MakeNode(u"a", u"t"));
    a->AddAttribute(u"Name", u"x");
    a->AppendChild(MakeNode(u"b"));
    a->AppendChild(MakeCData(u"<raw>"));
    root->AppendChild(MakeProcessInfo(u"pi"));
    root->AppendChild(XmlNodeFactory().CreateProlog());

    const std::unique_ptr<CXNode> copy = root->Clone();
    EXPECT_EQ(Dump(*copy), Dump(*root));
    EXPECT_EQ(copy->m_pParent, nullptr);
    EXPECT_EQ(copy->m_pDocument, nullptr);
    ASSERT_EQ(copy->m_children.size(), root->m_children.size());
    for (std::size_t i = 0; i < copy->m_children.size(); ++i) {
        EXPECT_NE(copy->m_children[i].get(), root->m_children[i].get());
        EXPECT_EQ(copy->m_children[i]->m_pParent, copy.get());
        const auto& copied = *copy->m_children[i];
        const auto& original = *root->m_children[i];
        EXPECT_EQ(typeid(copied), typeid(original));
    }
    ASSERT_EQ(copy->m_elements.size(), 1u);
    // m_elements must point to the clone's own children; pointers taken over from the original
    // would dangle once that was destroyed.
    CXNode* copiedA = copy->m_elements[0];
    EXPECT_NE(copiedA, a);
    ASSERT_EQ(copiedA->m_elements.size(), 1u);
    EXPECT_EQ(copiedA->m_elements[0]->m_pParent, copiedA);
    EXPECT_NE(copiedA->FindAttribute(u"Name"), a->FindAttribute(u"Name"));
    // A prolog copies as what it holds now, not as a fresh declaration.
    EXPECT_EQ(static_cast<CXProlog&>(*copy->m_children[3]).m_attributes.size(), 1u);

    // The original is changed after cloning, in a name, an attribute value and a comment's text,
    // so sharing one of these would show in the copy's dump.
    const std::string before = Dump(*copy);
    a->m_strName = u"changed";
    a->FindAttribute(u"Name")->m_strValue = u"changed";
    static_cast<CXComment&>(*root->m_children[0]).m_strText = u"changed";
    EXPECT_EQ(Dump(*copy), before);
}

TEST(XmlModel, CopyFromReplacesContentButNotChildren)
{
    auto source = MakeNode(u"src", u"text");
    source->AddAttribute(u"a", u"1");
    source->AppendChild(MakeNode(u"child"));
    auto target = MakeNode(u"dst");
    target->AddAttribute(u"old", u"x");
    target->AddAttribute(u"old2", u"y");
    // The attributes are replaced, not merged: old and old2 are gone and a=1 is left. The child of
    // the source is not carried over.
    target->CopyFrom(*source);
    EXPECT_EQ(Dump(*target), "(1 src [a=1] 'text')");
}

TEST(XmlModel, CopyFromAnotherClassThrowsAfterTheBaseParts)
{
    {
        auto node = MakeNode(u"n");
        const auto comment = MakeComment(u"c");
        // The copy runs from the base class down and throws at the first part the source does not
        // have, without undoing the parts before it. A caller that catches bad_cast is left with a
        // target of mixed content.
        EXPECT_THROW(node->CopyFrom(*comment), std::bad_cast);
        EXPECT_EQ(node->m_nType, kXTypeComment) << "the base part ran first";
        EXPECT_EQ(node->m_strName, u"n");
    }
    {
        // The attribute part succeeds before the element part finds the source is no element.
        auto node = MakeNode(u"n");
        auto pi = MakeProcessInfo(u"pi");
        pi->AddAttribute(u"a", u"1");
        EXPECT_THROW(node->CopyFrom(*pi), std::bad_cast);
        EXPECT_EQ(node->m_nType, kXTypeProcessInfo);
        ASSERT_EQ(node->m_attributes.size(), 1u);
        EXPECT_EQ(node->m_attributes[0]->m_strName, u"a");
        EXPECT_EQ(node->m_strName, u"n");
    }
    {
        auto cdata = MakeCData(u"keep");
        EXPECT_THROW(cdata->CopyFrom(*MakeComment(u"c")), std::bad_cast);
        EXPECT_EQ(cdata->m_strText, u"keep");
    }
    // A declaration takes any processing instruction as its source.
    auto prolog = XmlNodeFactory().CreateProlog();
    // The instruction has no attributes, so the copy empties the declaration's list, version
    // included. The type code changes too, while the object stays a CXProlog.
    auto pi = MakeProcessInfo(u"style");
    prolog->CopyFrom(*pi);
    EXPECT_EQ(prolog->m_strName, u"style");
    EXPECT_TRUE(prolog->m_attributes.empty());
    EXPECT_EQ(prolog->m_nType, kXTypeProcessInfo);
}

TEST(XmlModel, PlainNodeWithElementCodeIsNeverTakenForAnElement)
{
    // Builds a plain CXElement whose m_nType says node: copying takes over the code but cannot
    // change the class. Code that cast to CXNode on the strength of m_nType would reach for
    // members this object does not have.
    const auto fakeElement = [] {
        auto plain = std::make_unique<CXElement>();
        plain->CopyFrom(*MakeNode(u"e"));
        return plain;
    };
    ASSERT_EQ(fakeElement()->m_nType, kXTypeNode);
    auto root = MakeNode(u"r");
    EXPECT_EQ(root->AppendChildNode(fakeElement()), nullptr);
    EXPECT_EQ(root->m_children.size(), 1u);
    EXPECT_TRUE(root->m_elements.empty());
    EXPECT_EQ(Dump(*root->Clone()), "(1 r ''(1))");
    CXDocument doc;
    doc.AppendNode(fakeElement());
    EXPECT_EQ(doc.GetDocumentElement(), nullptr);
}

TEST(XmlModel, CreateElementAndHelpers)
{
    const auto root = MakeNode(u"r");
    // CreateElement only makes the node. The caller owns it and must append it, as root neither
    // stores it nor becomes its parent.
    const auto made = root->CreateElement(u"n", u"t");
    EXPECT_EQ(made->m_strName, u"n");
    EXPECT_EQ(made->m_strText, u"t");
    EXPECT_EQ(made->m_pParent, nullptr);
    EXPECT_EQ(made->m_nType, kXTypeNode);
    EXPECT_TRUE(root->m_children.empty());
    EXPECT_EQ(MakeProcessInfo(u"pi")->m_strName, u"pi");
    EXPECT_EQ(MakeComment(u"c")->m_strText, u"c");
    EXPECT_EQ(MakeCData(u"d")->m_strText, u"d");
    EXPECT_EQ(&XmlNodeFactory(), &XmlNodeFactory());
}

TEST(XmlModel, InitEmptiesANode)
{
    auto node = SampleRoot();
    node->m_strText = u"t";
    node->AddAttribute(u"a", u"1");
    CXDocument doc;
    node->m_pDocument = &doc;
    node->Init();
    EXPECT_EQ(Dump(*node), "(1  '')");
    EXPECT_TRUE(node->m_elements.empty());
    EXPECT_EQ(node->m_pDocument, nullptr);
}

TEST(XmlModel, DocumentElementIsSetAndReplacedInPlace)
{
    CXDocument doc;
    EXPECT_EQ(doc.GetDocumentElement(), nullptr);
    doc.AppendNode(MakeProcessInfo(u"xml"));
    doc.AppendNode(MakeComment(u"c"));
    auto first = MakeNode(u"first");
    CXNode* firstRaw = first.get();
    EXPECT_EQ(doc.SetDocumentElement(std::move(first)), nullptr);
    doc.AppendNode(MakeComment(u"after"));
    EXPECT_EQ(doc.GetDocumentElement(), firstRaw);
    EXPECT_EQ(firstRaw->m_pDocument, &doc);
    // The instruction and the first comment are nodes 0 and 1, so the element has index 2, and its
    // replacement must take over that place.
    EXPECT_EQ(doc.m_nodes[2].get(), firstRaw);

    // Handing in the element already in place changes nothing.
    EXPECT_EQ(doc.SetDocumentElement(std::unique_ptr<CXNode>(firstRaw)), nullptr);
    // The document already owned firstRaw when a second unique_ptr was made from it, so
    // SetDocumentElement has to release that pointer; otherwise the node would be deleted while
    // still in the list.
    EXPECT_EQ(doc.m_nodes.size(), 4u);
    EXPECT_EQ(doc.GetDocumentElement(), firstRaw);

    auto second = MakeNode(u"second");
    CXNode* secondRaw = second.get();
    // The replaced element comes back with its ownership and without its link to the document.
    const std::unique_ptr<CXNode> old = doc.SetDocumentElement(std::move(second));
    ASSERT_EQ(old.get(), firstRaw);
    EXPECT_EQ(old->m_pDocument, nullptr);
    EXPECT_EQ(doc.m_nodes.size(), 4u);
    EXPECT_EQ(doc.m_nodes[2].get(), secondRaw);
    EXPECT_EQ(secondRaw->m_pDocument, &doc);
    EXPECT_EQ(doc.GetDocumentElement(), secondRaw);
    EXPECT_EQ(Dump(doc), "(3 xml)(4 'c')(1 second '')(4 'after')");
    EXPECT_EQ(doc.SetDocumentElement(nullptr), nullptr);
    EXPECT_EQ(doc.AppendNode(nullptr), nullptr);
}

TEST(XmlModel, DocumentDefaults)
{
    const CXDocument doc;
    EXPECT_TRUE(doc.m_writeOptions.m_bFormat);
    EXPECT_TRUE(doc.m_writeOptions.m_bEntities);
    EXPECT_EQ(doc.m_writeOptions.m_chQuote, u'"');
    EXPECT_EQ(doc.m_writeOptions.m_nLevel, 0);
    EXPECT_FALSE(doc.m_writeOptions.m_bValuesOnly);
    EXPECT_FALSE(doc.m_parseInfo.m_bError);
    // The position is optional because 0 is a valid index and could not stand for none.
    EXPECT_FALSE(doc.m_parseInfo.m_errorPos.has_value());
    EXPECT_EQ(doc.m_parseInfo.m_nErrorCode, 0);
    EXPECT_TRUE(doc.m_parseInfo.m_strErrorMessage.empty());
}

TEST(XmlModel, VeryDeepTreeIsDestroyedWithoutExhaustingTheStack)
{
    // Built by hand, since the parser limits nesting. Destroying each child from within its
    // parent's destructor would nest 300000 levels of calls; a failure here is a crash, not a
    // failed expectation.
    auto root = MakeNode(u"r");
    CXNode* tip = root.get();
    for (int i = 0; i < 300000; ++i) {
        tip->AppendChild(MakeComment(u"c"));
        tip = tip->AppendChildNode(MakeNode(u"n"));
    }
    root.reset();
    SUCCEED();
}

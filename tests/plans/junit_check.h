#pragma once
// A JUnit report read back with the project's XML library and held to what the common JUnit
// schemas require: a testsuite with name, tests, failures, errors, time, timestamp and hostname;
// properties first, then a testcase per test with name, classname and time, and a failure or an
// error with its type and message where the test did not pass; system-out and system-err last.
// Every value and text must be escaped: the lenient parser hands them over as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan_text.h"
#include "xml/xml_parser.h"

namespace plantest {

// Digits where the pattern has 9, the pattern's own characters elsewhere.
inline bool Shaped(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}

inline bool Digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Seconds as xs:decimal writes them, without a sign: "12" or "0.052".
inline bool Decimal(std::string_view text)
{
    const size_t dot = text.find('.');
    return Digits(text.substr(0, dot)) && (dot == std::string_view::npos || Digits(text.substr(dot + 1)));
}

// Nothing that ends a value or starts markup stands unescaped, and every "&" starts a reference.
inline bool Escaped(std::u16string_view raw, bool attribute)
{
    static const std::u16string_view kReferences[] = {u"&lt;", u"&gt;", u"&amp;", u"&quot;", u"&apos;", u"&#"};
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'<' || (attribute && (raw[i] == u'"' || raw[i] == u'\n' || raw[i] == u'\t')))
            return false;
        if (raw[i] != u'&')
            continue;
        bool known = false;
        for (std::u16string_view r : kReferences)
            known = known || raw.substr(i, r.size()) == r;
        if (!known)
            return false;
    }
    return true;
}

inline std::string Value(const CXNode& node, std::u16string_view name)
{
    const CXAttribute* a = node.FindAttribute(name);
    EXPECT_TRUE(a) << PlanUtf8(node.m_strName) << " has no " << PlanUtf8(name);
    if (!a)
        return {};
    EXPECT_TRUE(Escaped(a->m_strValue, true)) << PlanUtf8(a->m_strValue);
    return PlanUtf8(PlanDecodeReferences(a->m_strValue));
}

struct JUnitCase {
    std::string name, classname, time;
    std::string kind; // "", "failure", "error" or "skipped"
    std::string type, message, text;
};

struct JUnitSuite {
    std::string name, tests, failures, errors, skipped, time, timestamp, hostname;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<JUnitCase> cases;
    std::string out, err;
};

// The report as read, with every failure of the schema's rules reported as a test failure.
inline JUnitSuite ReadJUnit(const std::string& utf8)
{
    JUnitSuite suite;
    EXPECT_EQ(utf8.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const std::u16string text = XmlTextFromBytes(std::vector<uint8_t>(utf8.begin(), utf8.end()), "UTF-8");
    CXSourcePlaces places;
    const auto doc = ParseDocument(text, nullptr, &places);
    EXPECT_TRUE(doc);
    if (!doc)
        return suite;
    const CXNode* root = doc->GetDocumentElement();
    EXPECT_TRUE(root && root->m_strName == u"testsuite");
    EXPECT_FALSE(places.Unclosed(root));
    if (!root)
        return suite;
    suite.name = Value(*root, u"name");
    suite.tests = Value(*root, u"tests");
    suite.failures = Value(*root, u"failures");
    suite.errors = Value(*root, u"errors");
    suite.time = Value(*root, u"time");
    suite.timestamp = Value(*root, u"timestamp");
    suite.hostname = Value(*root, u"hostname");
    if (root->FindAttribute(u"skipped"))
        suite.skipped = Value(*root, u"skipped");
    EXPECT_FALSE(suite.name.empty());
    EXPECT_FALSE(suite.hostname.empty());
    EXPECT_TRUE(Shaped(suite.timestamp, "9999-99-99T99:99:99")) << suite.timestamp;
    EXPECT_TRUE(Decimal(suite.time)) << suite.time;
    for (const std::string* count : {&suite.tests, &suite.failures, &suite.errors})
        EXPECT_TRUE(Digits(*count)) << *count;

    const size_t n = root->GetChildCount();
    EXPECT_GE(n, 3u);
    if (n < 3)
        return suite;
    EXPECT_TRUE(root->GetChild(0)->m_strName == u"properties");
    for (const CXNode* p : root->GetChild(0)->m_elements) {
        EXPECT_TRUE(p->m_strName == u"property");
        suite.properties.emplace_back(Value(*p, u"name"), Value(*p, u"value"));
    }
    const CXNode* out = root->GetChild(static_cast<std::ptrdiff_t>(n - 2));
    const CXNode* err = root->GetChild(static_cast<std::ptrdiff_t>(n - 1));
    EXPECT_TRUE(out->m_strName == u"system-out" && err->m_strName == u"system-err");
    EXPECT_TRUE(Escaped(out->m_strText, false) && Escaped(err->m_strText, false));
    suite.out = PlanUtf8(PlanDecodeReferences(out->m_strText));
    suite.err = PlanUtf8(PlanDecodeReferences(err->m_strText));
    for (size_t i = 1; i + 2 < n; ++i) {
        const CXNode* t = root->GetChild(static_cast<std::ptrdiff_t>(i));
        EXPECT_TRUE(t->m_strName == u"testcase");
        JUnitCase c{Value(*t, u"name"), Value(*t, u"classname"), Value(*t, u"time"), "", "", "", ""};
        EXPECT_TRUE(Decimal(c.time)) << c.time;
        EXPECT_LE(t->GetChildCount(), 1u);
        if (const CXNode* what = t->GetChild(0)) {
            c.kind = PlanUtf8(what->m_strName);
            EXPECT_TRUE(c.kind == "failure" || c.kind == "error" || c.kind == "skipped") << c.kind;
            if (c.kind != "skipped")
                c.type = Value(*what, u"type");
            c.message = Value(*what, u"message");
            EXPECT_TRUE(Escaped(what->m_strText, false));
            c.text = PlanUtf8(PlanDecodeReferences(what->m_strText));
        }
        suite.cases.push_back(c);
    }
    size_t failures = 0, errors = 0, skipped = 0;
    for (const JUnitCase& c : suite.cases) {
        failures += c.kind == "failure";
        errors += c.kind == "error";
        skipped += c.kind == "skipped";
    }
    EXPECT_EQ(suite.tests, std::to_string(suite.cases.size()));
    EXPECT_EQ(suite.failures, std::to_string(failures));
    EXPECT_EQ(suite.errors, std::to_string(errors));
    EXPECT_EQ(suite.skipped, skipped ? std::to_string(skipped) : "");
    return suite;
}

} // namespace plantest

/*
 * Turns the bytes of an XML plan into a checked TestPlan, or into one error with its line and
 * column. The bytes are decoded to UTF-16 and parsed, with the places of nodes and attributes
 * recorded; a reader then walks from the root through the tests to their steps, checking attribute
 * names before it uses the values. The first fault found is thrown and ends the walk, and its
 * index is then turned into a line and column. Indexes count in the decoded text, so the same text
 * must serve parsing, reading and reporting.
 */
#include "plans/plan_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "board/catalogue.h"
#include "board/values.h"
#include "cli/cli_args.h"
#include "plans/plan_text.h"
#include "xml/xml_parser.h"

namespace {

// A fault found while checking, carried from deep in the walk to the reader's one catch.
struct Fault {
    std::size_t index; // where in the text
    std::string element;
    std::string attribute;
    std::string reason;
};

// Text for a message with control characters as \xNN, so that the message stays one line: the
// lenient parser lets a name hold a line break, and its messages quote names.
std::string OneLine(std::string_view utf8)
{
    std::string out;
    // Unsigned matters here: as a signed char, the bytes of a non-ASCII character would be
    // negative and count as below 0x20. A line break comes out as \x0A.
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Quoted(std::string_view utf8) { return "'" + OneLine(utf8) + "'"; }

std::string_view Trimmed(std::string_view s)
{
    // The result is a view into the caller's string, so that string must outlive it.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsBlank(std::u16string_view text)
{
    for (char16_t c : text)
        if (!(c == u' ' || (c >= 0x09 && c <= 0x0D)))
            return false;
    return true;
}

bool HasControl(std::string_view utf8)
{
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

bool IsHex(std::string_view number) { return number.size() > 1 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X'); }

// "a", "a and b", "a, b and c".
std::string Listed(std::initializer_list<std::u16string_view> names)
{
    std::string text;
    size_t i = 0;
    for (std::u16string_view n : names) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + PlanUtf8(n);
        ++i;
    }
    return text;
}

// The start of a text for a message, without the blanks around it.
std::string Excerpt(std::u16string_view text)
{
    constexpr size_t kShown = 40;
    // The text is cut to 160 units first, so a long one is not converted whole. The second cut
    // counts bytes and can split a character, hence the pass through PlanValidUtf8.
    std::string utf8(Trimmed(PlanUtf8(text.substr(0, 4 * kShown))));
    if (utf8.size() > kShown)
        utf8 = PlanValidUtf8(utf8.substr(0, kShown)) + "...";
    return Quoted(utf8);
}

// Walks the parsed tree and builds the plan. It keeps only a view of the text and a reference to
// the places, so both must outlive it and belong to the tree passed to Read. A failed check
// throws, so a plan is returned whole or not at all.
class Reader {
public:
    Reader(std::u16string_view text, const CXSourcePlaces& places) : m_text(text), m_places(places) {}

    TestPlan Read(const CXNode* root, std::string_view defaultName)
    {
        if (root == nullptr)
            throw Fault{0, "", "", "no element: a plan is a TestPlan element"};
        if (root->m_strName != u"TestPlan")
            Fail(*root, "", "the root element is " + Name(*root) + "; a plan is a TestPlan element");
        // Clamped to the text's length because substr throws for a start beyond it; without a
        // recorded rest, the empty tail passes as blank.
        const std::size_t rest = std::min(m_places.Rest().value_or(m_text.size()), m_text.size());
        if (!IsBlank(m_text.substr(rest)))
            throw Fault{rest, "", "", "something follows the end of the TestPlan element: a plan is one TestPlan element"};
        const Element plan(*this, *root, {u"name", u"stop-on-failure"});
        TestPlan out;
        // The default stands in only for a missing attribute; a name given but blank is a fault.
        out.name = plan.Has(u"name") ? NameText(plan, u"name") : std::string(defaultName);
        if (const auto stop = plan.Text(u"stop-on-failure")) {
            if (*stop != "true" && *stop != "false")
                plan.Fail(u"stop-on-failure", "must be true or false, not " + Quoted(*stop));
            out.stopOnFailure = *stop == "true";
        }
        // The line of each test name so far. insert leaves an existing entry as it is, so a
        // repeated name reports the line of the earlier test. Names compare exactly: case and
        // outer blanks make them different.
        std::map<std::string, unsigned> lines;
        for (const CXNode* child : Children(*root)) {
            if (child->m_strName != u"Test")
                Fail(*child, "", "unknown element " + Name(*child) + " in TestPlan, which holds Test elements");
            PlanTest test = ReadTest(*child);
            if (const auto [at, fresh] = lines.insert({test.name, test.line}); !fresh)
                Fail(*child, "name", "a test named " + Quoted(test.name) + " is already at line " + std::to_string(at->second));
            out.tests.push_back(std::move(test));
        }
        if (out.tests.empty())
            Fail(*root, "", "the plan holds no Test");
        return out;
    }

private:
    // The attributes of one element: only those it takes, each at most once.
    class Element {
    public:
        // Checks the names of all attributes up front, so a misspelt one is reported instead of
        // being ignored or taken for a missing one.
        Element(const Reader& reader, const CXNode& node, std::initializer_list<std::u16string_view> known)
            : m_reader(reader), m_node(node)
        {
            for (const CXAttribute* a : node.m_attributes) {
                bool ok = false;
                for (std::u16string_view k : known)
                    ok = ok || a->m_strName == k;
                if (!ok)
                    reader.FailAttribute(node, *a, "unknown attribute; " + PlanUtf8(node.m_strName) + " takes " + Listed(known));
                for (const CXAttribute* b : node.m_attributes) {
                    // Stops at the attribute being checked, so only earlier ones are compared and
                    // the fault points at the second occurrence, not the first.
                    if (b == a)
                        break;
                    if (b->m_strName == a->m_strName)
                        reader.FailAttribute(node, *a, "given twice");
                }
            }
        }

        const CXNode& Node() const { return m_node; }
        bool Has(std::u16string_view name) const { return m_node.FindAttribute(name) != nullptr; }
        // The value with its references replaced, as UTF-8; none when the attribute is not there.
        std::optional<std::string> Text(std::u16string_view name) const
        {
            // An attribute that is there but empty gives an empty string, so callers can tell it
            // from a missing one.
            const CXAttribute* a = m_node.FindAttribute(name);
            if (!a)
                return std::nullopt;
            return PlanUtf8(PlanDecodeReferences(a->m_strValue));
        }
        std::string Required(std::u16string_view name) const
        {
            auto text = Text(name);
            if (!text)
                m_reader.Fail(m_node, PlanUtf8(name), PlanUtf8(m_node.m_strName) + " needs a " + PlanUtf8(name) + " attribute");
            return *text;
        }
        [[noreturn]] void Fail(std::u16string_view name, std::string reason) const
        {
            const CXAttribute* a = m_node.FindAttribute(name);
            if (a)
                m_reader.FailAttribute(m_node, *a, std::move(reason));
            m_reader.Fail(m_node, PlanUtf8(name), std::move(reason));
        }

    private:
        const Reader& m_reader;
        const CXNode& m_node;
    };

    static std::string Name(const CXNode& node) { return Quoted(PlanUtf8(node.m_strName)); }

    [[noreturn]] void Fail(const CXNode& node, std::string attribute, std::string reason) const
    {
        throw Fault{m_places.Of(&node).value_or(0), PlanUtf8(node.m_strName), std::move(attribute), std::move(reason)};
    }
    [[noreturn]] void FailAttribute(const CXNode& node, const CXAttribute& a, std::string reason) const
    {
        throw Fault{m_places.Of(&a).value_or(m_places.Of(&node).value_or(0)), PlanUtf8(node.m_strName),
                    PlanUtf8(a.m_strName), std::move(reason)};
    }

    // The element children of a node that holds nothing else: no text, no CDATA section, and no
    // element the text ended inside (a file cut short).
    std::vector<const CXNode*> Children(const CXNode& node) const
    {
        if (m_places.Unclosed(&node))
            Fail(node, "", PlanUtf8(node.m_strName) + " has no end tag: the file ends inside it");
        if (!IsBlank(node.m_strText))
            Fail(node, "", "text is not allowed in " + PlanUtf8(node.m_strName) + ": " + Excerpt(node.m_strText));
        std::vector<const CXNode*> children;
        // Nodes of other types are passed over without a fault. The pointers returned belong to
        // the tree and last only as long as it does.
        for (const auto& child : node.m_children) {
            if (child->m_nType == kXTypeCData)
                Fail(node, "", "a CDATA section is not allowed in " + PlanUtf8(node.m_strName));
            if (child->m_nType == kXTypeNode)
                children.push_back(static_cast<const CXNode*>(child.get()));
        }
        return children;
    }

    std::string NameText(const Element& e, std::u16string_view attribute) const
    {
        const std::string name = e.Required(attribute);
        // Trimming serves only the emptiness test; the name is returned with its outer blanks.
        if (Trimmed(name).empty())
            e.Fail(attribute, "the name is empty");
        // References are already replaced at this point, so a line break written as one is caught
        // too.
        if (HasControl(name))
            e.Fail(attribute, "the name holds a control character (a line break or tab)");
        return name;
    }

    unsigned LineOf(const CXNode& node) const { return PlanPlaceOf(m_text, m_places.Of(&node).value_or(0)).line; }

    PlanTest ReadTest(const CXNode& node)
    {
        const Element e(*this, node, {u"name"});
        PlanTest test;
        test.name = NameText(e, u"name");
        test.line = LineOf(node);
        for (const CXNode* child : Children(node))
            test.steps.push_back(ReadStep(*child));
        if (test.steps.empty())
            Fail(node, "", "test " + Quoted(test.name) + " holds no step (Write, Expect, SelfTest or Wait)");
        return test;
    }

    PlanStep ReadStep(const CXNode& node)
    {
        static constexpr std::u16string_view kSteps[] = {u"Write", u"Expect", u"SelfTest", u"Wait"};
        // With the name checked against this list, the last branch below can take Wait without
        // testing for it. A new kind of step needs an entry here and its own branch before that
        // one.
        if (std::find(std::begin(kSteps), std::end(kSteps), node.m_strName.view()) == std::end(kSteps))
            Fail(node, "", "unknown element " + Name(node) + "; a step is Write, Expect, SelfTest or Wait");
        // A step holds nothing: this checks for text and for elements cut short too.
        if (const std::vector<const CXNode*> inside = Children(node); !inside.empty())
            Fail(*inside.front(), "", "unknown element " + Name(*inside.front()) + " in " + PlanUtf8(node.m_strName));
        PlanStep step;
        step.line = LineOf(node);
        if (node.m_strName == u"Write")
            step.action = ReadWrite(node);
        else if (node.m_strName == u"Expect")
            step.action = ReadExpect(node);
        else if (node.m_strName == u"SelfTest")
            step.action = ReadSelfTest(node);
        else
            step.action = ReadWait(node);
        return step;
    }

    static CliVariable Variable(const Element& e, CliVarUse use)
    {
        std::string why;
        const std::string text = e.Required(u"var");
        const auto v = CliParseVariable(text, use, &why);
        if (!v)
            e.Fail(u"var", why);
        return *v;
    }

    PlanWrite ReadWrite(const CXNode& node) const
    {
        const Element e(*this, node, {u"var", u"value"});
        // The result is not needed: the call is here so that a bad variable is reported on var.
        // What the assignment below rejects is then blamed on value.
        Variable(e, CliVarUse::kWrite);
        std::string why;
        // The two attributes are joined into the command line's form, such as IO_DIG_OUT[0]=0x55,
        // so one parser serves both.
        const auto a = CliParseAssignment(e.Required(u"var") + "=" + e.Required(u"value"), &why);
        if (!a)
            e.Fail(u"value", why);
        return PlanWrite{.id = VarId(a->number, a->index), .size = a->size, .value = a->value};
    }

    // A number of the variable's size; none when the attribute is not there.
    static std::optional<uint32_t> Number(const Element& e, std::u16string_view name, uint16_t number, bool* hex)
    {
        const auto text = e.Text(name);
        if (!text)
            return std::nullopt;
        const std::string_view trimmed = Trimmed(*text);
        const auto v = CliParseValue(trimmed);
        if (!v)
            e.Fail(name, "bad number " + Quoted(*text) + " (decimal or 0x hexadecimal)");
        // The limit comes from the variable, not from the 32 bits of the result: where it is 255,
        // 256 is refused and not cut to its low byte.
        const uint32_t max = VarValueMax(number);
        if (*v > max) {
            const unsigned size = VarValueSize(number);
            e.Fail(name, std::string(trimmed) + " is too large for " + VarNameText(number) + " (" + std::to_string(size) +
                             (size == 1 ? " byte" : " bytes") + ", at most " + std::to_string(max) + ")");
        }
        *hex = *hex || IsHex(trimmed);
        return v;
    }

    // A missing attribute counts as 0, the same as one written as 0; a caller that needs it
    // present must check that first, as ReadWait does.
    static uint32_t Milliseconds(const Element& e, std::u16string_view name)
    {
        const auto text = e.Text(name);
        if (!text)
            return 0;
        const auto v = CliParseValue(Trimmed(*text));
        if (!v || *v > kPlanMaxMs)
            e.Fail(name, "bad time " + Quoted(*text) + " (milliseconds, 0 to " + std::to_string(kPlanMaxMs) + ")");
        return *v;
    }

    PlanExpect ReadExpect(const CXNode& node) const
    {
        const Element e(*this, node, {u"var", u"value", u"min", u"max", u"mask", u"timeout-ms"});
        const CliVariable v = Variable(e, CliVarUse::kRead);
        PlanExpect x;
        x.id = VarId(v.number, v.index);
        // These calls come before the checks because each may set hex, and none clears it. With
        // min=16 and max=0x20, the messages below and later texts show both in hexadecimal, as
        // 0x10 and 0x20.
        x.value = Number(e, u"value", v.number, &x.hex);
        x.min = Number(e, u"min", v.number, &x.hex);
        x.max = Number(e, u"max", v.number, &x.hex);
        x.mask = Number(e, u"mask", v.number, &x.hex);
        x.timeoutMs = Milliseconds(e, u"timeout-ms");
        // A mask alone states no condition: PlanHolds would then accept whatever value is seen.
        if (!x.value && !x.min && !x.max)
            Fail(node, "", "Expect needs a condition: a value, or a min and/or a max");
        if (x.value && (x.min || x.max))
            e.Fail(x.min ? u"min" : u"max", "a value and a range cannot be combined");
        if (x.min && x.max && *x.min > *x.max)
            e.Fail(u"min", "min " + PlanNumberText(x, *x.min) + " is above max " + PlanNumberText(x, *x.max));
        // Masking clears the bits outside the mask, so a value with such a bit never compares
        // equal: 0x17 with mask 0x0F leaves 0x10 over and is refused.
        if (x.mask && x.value && (*x.value & ~*x.mask) != 0)
            e.Fail(u"value", "value " + PlanNumberText(x, *x.value) + " has bits outside mask " + PlanNumberText(x, *x.mask) +
                                 ", so it can never be seen");
        // A masked number is never larger than its mask, so min 0x20 with mask 0x0F could not be
        // met.
        if (x.mask && x.min && *x.min > *x.mask)
            e.Fail(u"min", "min " + PlanNumberText(x, *x.min) + " is above mask " + PlanNumberText(x, *x.mask) +
                               ", so no value under the mask reaches it");
        return x;
    }

    PlanSelfTest ReadSelfTest(const CXNode& node) const
    {
        const Element e(*this, node, {u"test", u"expect", u"timeout-s"});
        PlanSelfTest t;
        t.test = e.Required(u"test");
        const auto known = CliSelfTestByName(Trimmed(t.test));
        if (!known)
            e.Fail(u"test", "unknown self-test " + Quoted(t.test) + " (" + CliSelfTestNameList() + ")");
        t.test = std::string(Trimmed(t.test));
        t.selectId = VarId(CliTestSelectVar(known->test));
        t.stateId = VarId(CliTestStateVar(known->test));
        t.selection = known->selection;
        t.expect = 2;
        if (const auto expect = e.Text(u"expect")) {
            std::string states;
            bool found = false;
            // The loop goes on after a match because states collects the whole list for the
            // message. The separators depend on the position, giving the three names as "a, b or
            // c".
            for (uint8_t s = 2; s <= 4; ++s) {
                const std::string state = CliTestStateText(s);
                states += (s == 2 ? "" : s == 4 ? " or " : ", ") + state;
                if (Trimmed(*expect) == state) {
                    t.expect = s;
                    found = true;
                }
            }
            if (!found)
                e.Fail(u"expect", "a self-test ends in " + states + ", not " + Quoted(*expect));
        }
        t.timeoutMs = kCliSelfTestTimeoutMs;
        if (const auto timeout = e.Text(u"timeout-s")) {
            const auto ms = CliParseSeconds(Trimmed(*timeout));
            // The parsed number is compared in milliseconds, while the message gives the limit in
            // seconds: 86400000 / 1000 = 86400. Unlike an Expect's timeout, 0 is refused.
            if (!ms || *ms == 0 || *ms > kPlanMaxMs)
                e.Fail(u"timeout-s", "bad timeout " + Quoted(*timeout) + " (seconds above 0, up to three decimals, at most " +
                                         std::to_string(kPlanMaxMs / 1000) + ")");
            t.timeoutMs = *ms;
        }
        return t;
    }

    PlanWait ReadWait(const CXNode& node) const
    {
        const Element e(*this, node, {u"ms"});
        // Called for its fault alone: without it a missing ms would read as a wait of 0, which is
        // allowed when written out.
        e.Required(u"ms");
        return PlanWait{.ms = Milliseconds(e, u"ms")};
    }

    std::u16string_view m_text;
    const CXSourcePlaces& m_places;
};

PlanReadResult Failed(std::u16string_view text, const Fault& f)
{
    const PlanTextPlace place = PlanPlaceOf(text, f.index);
    PlanReadResult r;
    r.error = PlanError{.line = place.line, .column = place.column, .element = OneLine(f.element),
                        .attribute = OneLine(f.attribute), .reason = OneLine(f.reason)};
    return r;
}

} // namespace

std::string PlanErrorText(const PlanError& error)
{
    // A line of 0 leaves the place out. A full text starts like "4:7: element Expect, attribute
    // min: ", followed by the reason.
    std::string text;
    if (error.line != 0)
        text = std::to_string(error.line) + ":" + std::to_string(error.column) + ": ";
    if (!error.element.empty())
        text += "element " + error.element + (error.attribute.empty() ? ": " : ", ");
    if (!error.attribute.empty())
        text += "attribute " + error.attribute + ": ";
    return text + error.reason;
}

PlanReadResult ReadPlanBytes(std::span<const uint8_t> bytes, std::string_view defaultName)
{
    // With the mark, its three bytes are dropped and UTF-8 is named outright, so places count from
    // the character after it; otherwise XmlTextFromBytes gets the bytes with no encoding named.
    const bool utf8Mark = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    const std::u16string text = utf8Mark ? XmlTextFromBytes(bytes.subspan(3), "UTF-8") : XmlTextFromBytes(bytes);
    CXParseInfo info;
    CXSourcePlaces places;
    const std::unique_ptr<CXDocument> document = ParseDocument(text, &info, &places);
    if (!document) {
        if (info.m_bError && info.m_errorPos)
            return Failed(text, Fault{*info.m_errorPos, "", "", "not well-formed XML: " + PlanUtf8(info.m_strErrorMessage)});
        // Without an error position, the last place recorded is the nearest one known, so the
        // message says "here or after".
        return Failed(text, Fault{places.Last().value_or(0), "", "",
                                  "not well-formed XML here or after (a start tag, comment, CDATA section or "
                                  "instruction not closed, or text where none may stand)"});
    }
    try {
        PlanReadResult r;
        // The document lives only until this function returns; the plan holds its own strings and
        // numbers, so nothing in it points back into the tree.
        r.plan = Reader(text, places).Read(document->GetDocumentElement(), defaultName);
        return r;
    } catch (const Fault& f) {
        return Failed(text, f);
    }
}

PlanReadResult ReadPlanFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    CXReadFailure why;
    if (!ReadXmlFileBytes(path, bytes, &why)) {
        // Only the reason is filled in: there is no text yet in which a line or an element could
        // be named.
        PlanReadResult r;
        r.error.reason = "cannot read the plan: ";
        r.error.reason += why.kind == CXReadFailure::kNotRegular ? "not a regular file"
                          : why.kind == CXReadFailure::kTooLarge
                              ? "larger than " + std::to_string(kXMaxFileBytes >> 20) + " MB"
                              : std::strerror(why.error);
        return r;
    }
    // The file's name without its extension is the default plan name, so door.xml gives "door";
    // "plan" covers an empty one.
    std::string name = PlanValidUtf8(path.stem().string());
    return ReadPlanBytes(bytes, name.empty() ? "plan" : name);
}

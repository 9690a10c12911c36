// Arbitrary file bytes through the plan reader, in the C locale as brisko-cli starts: either a
// plan whose every test has a step and a name fit for a line of output, or a fault with its
// place inside the text and a reason on one line. A plan read is then reported as a run that
// could not connect, and the JUnit report must read back with the same names.
#include "fuzz/fuzz_support.h"
#include "plans/plan_reader.h"
#include "plans/plan_report.h"
#include "plans/plan_text.h"
#include "xml/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using fuzzsupport::Check;

namespace {

std::string Attribute(const CXNode& node, std::u16string_view name)
{
    const CXAttribute* a = node.FindAttribute(name);
    Check(a != nullptr);
    return PlanUtf8(PlanDecodeReferences(a->m_strValue));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const PlanReadResult r = ReadPlanBytes(bytes, "fuzz");
    if (!r.plan) {
        Check(r.error.line >= 1 && r.error.column >= 1 && r.error.line <= size + 1);
        Check(!r.error.reason.empty());
        Check(PlanErrorText(r.error).find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    const TestPlan& plan = *r.plan;
    Check(!plan.tests.empty());
    for (const PlanTest& test : plan.tests) {
        Check(!test.steps.empty() && !test.name.empty());
        Check(test.name.find_first_of("\r\n\t") == std::string::npos);
        for (const PlanStep& step : test.steps)
            Check(step.line >= test.line);
    }

    const PlanRunResult run = PlanNotConnected(plan, "Connection failure!");
    PlanReportInfo info;
    info.planFile = "fuzz.xml";
    info.port = "COM1";
    const std::string junit = PlanJUnitReport(plan, run, info);
    const auto doc = ParseDocument(XmlTextFromBytes(std::span(reinterpret_cast<const uint8_t*>(junit.data()), junit.size()), "UTF-8"));
    Check(doc != nullptr);
    const CXNode* suite = doc->GetDocumentElement();
    Check(suite != nullptr && Attribute(*suite, u"name") == PlanValidUtf8(plan.name));
    Check(suite->GetChildCount() == plan.tests.size() + 3);
    for (size_t i = 0; i < plan.tests.size(); ++i)
        Check(Attribute(*suite->GetChild(static_cast<std::ptrdiff_t>(i + 1)), u"name") == plan.tests[i].name);
    PlanJsonReport(plan, run, info);
    return 0;
}

// Parse and write throughput on a large description-like document. Prints figures only.
#include "xml/xml_parser.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::u16string Section(const char16_t* name, int count)
{
    std::u16string s = u"\t<";
    s += name;
    s += u">\r\n";
    for (int i = 0; i < count; ++i) {
        const std::u16string n = std::u16string(name) + u"-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        if (i % 8 == 0)
            s += u"\t\t<!-- port " + std::u16string(1, static_cast<char16_t>(u'0' + (i / 8) % 10)) + u" -->\r\n";
        s += u"\t\t<Ch Name='" + n + u"' Tip='Tooltip text of " + n + u", somewhat longer than the name'/>\r\n";
    }
    s += u"\t</";
    s += name;
    s += u">\r\n";
    return s;
}

std::u16string Document(int repeats)
{
    std::u16string s = u"<?xml version='1.0'?>\r\n<Brisko>\r\n";
    for (int r = 0; r < repeats; ++r) {
        s += Section(u"DigIn", 48);
        s += Section(u"DigOut", 48);
        s += Section(u"AnalogIn", 24);
        s += Section(u"AnalogOut", 8);
        s += u"\t<AIDivide Value='16'/>\r\n\t<AODivide Value='1'/>\r\n";
        s += Section(u"TwiDevices", 4);
    }
    s += u"</Brisko>\r\n";
    return s;
}

template <class F>
double SecondsPerRun(int runs, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / runs;
}

} // namespace

int main()
{
    const std::u16string small = Document(1);
    const std::u16string large = Document(400);
    for (const auto* text : {&small, &large}) {
        const double megabytes = static_cast<double>(text->size() * sizeof(char16_t)) / 1e6;
        const int runs = text == &small ? 2000 : 10;
        std::size_t elements = 0;
        const double parse = SecondsPerRun(runs, [&] {
            const auto doc = ParseDocument(*text);
            elements = doc && doc->GetDocumentElement() ? doc->GetDocumentElement()->GetChildCount() : 0;
        });
        const auto doc = ParseDocument(*text);
        std::size_t written = 0;
        const double write = SecondsPerRun(runs, [&] {
            CXWriteOptions o;
            written = doc->GetDocumentElement()->GetXml(o).size();
        });
        std::printf("document %.2f MB (UTF-16), %zu sections: parse %.3f ms = %.0f MB/s, write %.3f ms = %.0f MB/s (%zu chars)\n",
                    megabytes, elements, parse * 1e3, megabytes / parse, write * 1e3,
                    static_cast<double>(written * sizeof(char16_t)) / 1e6 / write, written);
    }
    return 0;
}

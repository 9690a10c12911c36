// Parse and write throughput on a large description-like document. Prints figures only.
#include "xml/xml_parser.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifdef XML_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef XML_BENCH_TINYXML2
#include <tinyxml2.h>
#endif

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

// The document as 8-bit bytes; it is pure ASCII, so every 8-bit reading agrees.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

void Report(const char* what, double megabytes, double seconds)
{
    std::printf("  %-34s %9.3f ms  %7.0f MB/s\n", what, seconds * 1e3, megabytes / seconds);
}

} // namespace

int main()
{
    const std::u16string small = Document(1);
    const std::u16string large = Document(400);
    for (const auto* text : {&small, &large}) {
        const std::string bytes = Narrow(*text);
        const double megabytes = static_cast<double>(bytes.size()) / 1e6;
        const int runs = text == &small ? 2000 : 10;
        std::printf("document of %zu characters (%.2f MB as 8-bit text), per run:\n", text->size(), megabytes);

        Report("parse UTF-16 text", megabytes, SecondsPerRun(runs, [&] { ParseDocument(*text); }));
        const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
        Report("decode 8-bit bytes and parse", megabytes,
               SecondsPerRun(runs, [&] { ParseDocument(XmlTextFromBytes(raw)); }));
        const auto doc = ParseDocument(*text);
        Report("write formatted", megabytes, SecondsPerRun(runs, [&] {
                   CXWriteOptions o;
                   doc->GetDocumentElement()->GetXml(o);
               }));
#ifdef XML_BENCH_PUGIXML
        Report("pugixml parse (UTF-8, with comments)", megabytes, SecondsPerRun(runs, [&] {
                   pugi::xml_document d;
                   d.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_comments,
                                 pugi::encoding_utf8);
               }));
#endif
#ifdef XML_BENCH_TINYXML2
        Report("tinyxml2 parse (UTF-8)", megabytes, SecondsPerRun(runs, [&] {
                   tinyxml2::XMLDocument d;
                   d.Parse(bytes.data(), bytes.size());
               }));
#endif
    }
    return 0;
}

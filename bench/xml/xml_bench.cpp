// XML parse and write figures: ours against pugixml and tinyxml2 (where installed), all three
// from the same bytes in memory, on a description file, mixed documents of 1 MB and 20 MB, an
// element-dense document of 50 MB and a document made mostly of processing instructions.
// Times are medians after a warm-up, and every parser is measured in processes of its own,
// taking turns with the others in rounds, so that a change in the machine's load between
// one parser's turn and the next falls on all of them alike. Prints figures only; run it
// pinned to idle cores: taskset -c N build/bench/xml/xml_bench [WORD], where WORD picks the
// documents whose name holds it ("instructions", "mixed").
#include "xml/xml_parser.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef XML_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef XML_BENCH_TINYXML2
#include <tinyxml2.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// ---- the documents ----

std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records of everything the parsers read: comments, attributes in both quotes, text with
// non-ASCII characters, CDATA, nesting. (tinyxml2 takes processing instructions only at the
// start of a document.)
std::string Mixed(std::size_t bytes)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated for the benchmark -->\n<Brisko>\n";
    for (int r = 0; s.size() < bytes; ++r) {
        const std::string n = std::to_string(r);
        s += "  <!-- record " + n + " -->\n";
        s += "  <Group id=\"g" + n + "\" kind='analog' unit=\"mV\">\n";
        for (int c = 0; c < 4; ++c)
            s += "    <Ch Name=\"AI" + std::to_string(c) + "\" Tip=\"Temperature " + std::to_string(c) +
                 " in cabinet " + n + ", \xC2\xB0" "C\"/>\n";
        s += "    <Note>Calibrated at 21.5 \xC2\xB0" "C \xE2\x80\x94 within limits</Note>\n";
        s += "    <Raw><![CDATA[<raw & bytes " + n + ">]]></Raw>\n";
        s += "    <Item n=\"" + n + "\"><Value>" + std::to_string(r * 37 % 65536) + "</Value><Unit>mV</Unit></Item>\n";
        s += "  </Group>\n";
    }
    s += "</Brisko>\n";
    return s;
}

std::string ElementDense(std::size_t bytes)
{
    std::string s = "<r>";
    s.reserve(bytes + 8);
    while (s.size() + 8 <= bytes)
        s += "<a/>";
    s += "</r>";
    return s;
}

// Mostly processing instructions, of the shapes that once made the parse quadratic among
// others, ahead of a small document element (where tinyxml2 takes them).
std::string ProcessingInstructions(std::size_t bytes)
{
    std::string s = "<?xml version=\"1.0\"?>\n";
    for (int r = 0; s.size() < bytes; ++r) {
        s += "<?pi a=\"" + std::to_string(r) + "\" b='two'?>\n";
        s += "<?a b>c?>\n";
        s += "<?target content without attributes?>\n";
        s += "<?xml-stylesheet type=\"text/xsl\" href=\"style" + std::to_string(r % 10) + ".xsl\"?>\n";
    }
    s += "<Brisko><Ch Name=\"x\"/></Brisko>\n";
    return s;
}

struct Document {
    const char* name;
    std::string bytes;
    int runs;
};

// ---- the parsers ----

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::size_t CountOurs(const CXDocument& doc)
{
    std::size_t count = 0;
    std::vector<const CXNode*> stack;
    for (const auto& node : doc.m_nodes)
        if (node->m_nType == kXTypeNode)
            stack.push_back(static_cast<const CXNode*>(node.get()));
    while (!stack.empty()) {
        const CXNode* node = stack.back();
        stack.pop_back();
        ++count;
        for (CXNode* child : node->m_elements)
            stack.push_back(child);
    }
    return count;
}

// One parser: parse (returning what to destroy), write a parsed document, count its elements.
struct Parser {
    const char* name;
    std::function<std::shared_ptr<void>(const std::string&)> parse;
    std::function<std::size_t(const void*)> write;
    std::function<std::size_t(const void*)> count;
};

std::vector<Parser> Parsers()
{
    std::vector<Parser> parsers;
    parsers.push_back({
        "brisko",
        [](const std::string& bytes) { return std::shared_ptr<void>(ParseXmlBytes(Bytes(bytes))); },
        [](const void* d) {
            CXWriteOptions options;
            std::u16string out;
            for (const auto& node : static_cast<const CXDocument*>(d)->m_nodes)
                node->AppendXml(out, options);
            return out.size();
        },
        [](const void* d) { return CountOurs(*static_cast<const CXDocument*>(d)); },
    });
#ifdef XML_BENCH_PUGIXML
    // Comments and instructions kept as ours are; no entity or line-end translation, as ours does none.
    parsers.push_back({
        "pugixml",
        [](const std::string& bytes) {
            auto d = std::make_shared<pugi::xml_document>();
            d->load_buffer(bytes.data(), bytes.size(),
                           pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration,
                           pugi::encoding_utf8);
            return std::shared_ptr<void>(d);
        },
        [](const void* d) {
            struct Sink : pugi::xml_writer {
                std::string out;
                void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
            } sink;
            static_cast<const pugi::xml_document*>(d)->save(sink, "\t", pugi::format_default, pugi::encoding_utf8);
            return sink.out.size();
        },
        [](const void* d) {
            std::size_t count = 0;
            struct Walker : pugi::xml_tree_walker {
                std::size_t* count;
                bool for_each(pugi::xml_node& node) override
                {
                    *count += node.type() == pugi::node_element;
                    return true;
                }
            } walker;
            walker.count = &count;
            const_cast<pugi::xml_document*>(static_cast<const pugi::xml_document*>(d))->traverse(walker);
            return count;
        },
    });
#endif
#ifdef XML_BENCH_TINYXML2
    parsers.push_back({
        "tinyxml2",
        [](const std::string& bytes) {
            auto d = std::make_shared<tinyxml2::XMLDocument>(false, tinyxml2::PRESERVE_WHITESPACE);
            d->Parse(bytes.data(), bytes.size());
            return std::shared_ptr<void>(d);
        },
        [](const void* d) {
            tinyxml2::XMLPrinter printer;
            static_cast<const tinyxml2::XMLDocument*>(d)->Print(&printer);
            return static_cast<std::size_t>(printer.CStrSize());
        },
        [](const void* d) {
            std::size_t count = 0;
            std::vector<const tinyxml2::XMLElement*> stack;
            for (auto* e = static_cast<const tinyxml2::XMLDocument*>(d)->FirstChildElement(); e; e = e->NextSiblingElement())
                stack.push_back(e);
            while (!stack.empty()) {
                const tinyxml2::XMLElement* e = stack.back();
                stack.pop_back();
                ++count;
                for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
                    stack.push_back(c);
            }
            return count;
        },
    });
#endif
    return parsers;
}

// ---- measuring ----

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The turns every parser takes at each document; a turn is a warm-up and its share of the runs.
constexpr int kRounds = 5;
constexpr int kMostPerTurn = 128;

// Milliseconds of the parse alone and of the parse with writing, of one turn.
struct Turn {
    int runs;
    double parse[kMostPerTurn];
    double write[kMostPerTurn];
};

Turn Times(const Parser& p, const Document& doc, int runs)
{
    Turn turn{};
    turn.runs = runs;
    for (int i = -1; i < runs; ++i) {
        const auto t0 = Clock::now();
        std::shared_ptr<void> d = p.parse(doc.bytes);
        const auto t1 = Clock::now();
        p.write(d.get());
        const auto t2 = Clock::now();
        d.reset();
        if (i < 0)
            continue; // warm-up
        turn.parse[i] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        turn.write[i] = std::chrono::duration<double, std::milli>(t2 - t0).count();
    }
    return turn;
}

long StatusKilobytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Runs `measure` in a child process and hands back what it wrote, so every parser starts
// from the same heap: memory one parser leaves to the allocator would speed up the next.
template <class T, class F>
T InChild(F&& measure)
{
    T result{};
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const T value = measure();
        const bool ok = write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    if (pid < 0 || read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
        result = T{};
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return result;
}

// Peak resident memory the parse adds: after a first small parse (which brings in code and
// lasting state), freed memory handed back and the peak reset, so only what the parse of the
// document touches counts. The input bytes are not counted.
double PeakMegabytes(const Parser& p, const Document& doc)
{
    p.parse("<r a='1'><!--c--><b>t</b></r>");
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long before = StatusKilobytes("VmRSS:");
    std::shared_ptr<void> d = p.parse(doc.bytes);
    return (StatusKilobytes("VmHWM:") - before) / 1024.0;
}

struct Figures {
    double parse;
    double write;
    std::size_t elements;
    double peak;
};

// Every parser's figures on the document, in the order of parsers. The turns go round the
// parsers, each round in the other direction.
std::vector<Figures> Measure(const std::vector<Parser>& parsers, const Document& doc)
{
    std::vector<Figures> figures;
    for (const Parser& p : parsers) {
        Figures f{};
        f.peak = InChild<double>([&] { return PeakMegabytes(p, doc); });
        f.elements = InChild<std::size_t>([&] {
            std::shared_ptr<void> d = p.parse(doc.bytes);
            return p.count(d.get());
        });
        figures.push_back(f);
    }
    const int perTurn = std::clamp((doc.runs + kRounds - 1) / kRounds, 1, kMostPerTurn);
    std::vector<std::vector<double>> parse(parsers.size());
    std::vector<std::vector<double>> write(parsers.size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < parsers.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : parsers.size() - 1 - k;
            const Turn turn = InChild<Turn>([&] { return Times(parsers[i], doc, perTurn); });
            parse[i].insert(parse[i].end(), turn.parse, turn.parse + turn.runs);
            write[i].insert(write[i].end(), turn.write, turn.write + turn.runs);
        }
    }
    for (std::size_t i = 0; i < parsers.size(); ++i) {
        figures[i].parse = Median(parse[i]);
        figures[i].write = Median(write[i]);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    const std::string word = argc > 1 ? argv[1] : "";
    std::vector<Document> docs;
    const auto add = [&](const char* name, const std::function<std::string()>& make, int runs) {
        if (std::string(name).find(word) != std::string::npos)
            docs.push_back({name, make(), runs});
    };
    add("description file", [] { return ReadFile(XML_BENCH_DESCRIPTION); }, 401);
    add("mixed, 1 MB", [] { return Mixed(1u << 20); }, 41);
    add("mixed, 20 MB", [] { return Mixed(20u << 20); }, 7);
    add("element-dense, 50 MB", [] { return ElementDense(50u << 20); }, 5);
    add("processing instructions, 20 MB", [] { return ProcessingInstructions(20u << 20); }, 7);
    const std::vector<Parser> parsers = Parsers();

    std::printf("%-31s %-9s %10s %8s %12s %8s %10s %9s\n", "document", "parser", "parse ms", "MB/s", "+write ms",
                "MB/s", "elements", "peak x");
    for (const Document& doc : docs) {
        const double mb = static_cast<double>(doc.bytes.size()) / 1e6;
        std::printf("%s: %.3f MB\n", doc.name, mb);
        double oursParse = 0;
        double oursWrite = 0;
        std::size_t oursElements = 0;
        const std::vector<Figures> figures = Measure(parsers, doc);
        for (const Parser& p : parsers) {
            const Figures& f = figures[static_cast<std::size_t>(&p - parsers.data())];
            std::printf("  %-29s %-9s %10.3f %8.0f %12.3f %8.0f %10zu %9.1f", "", p.name, f.parse, mb / f.parse * 1e3,
                        f.write, mb / f.write * 1e3, f.elements, f.peak / mb);
            if (&p == &parsers.front()) {
                oursParse = f.parse;
                oursWrite = f.write;
                oursElements = f.elements;
            } else {
                if (f.elements != oursElements)
                    std::printf("   (read other elements)");
                std::printf("   brisko %.2fx faster parsing, %.2fx with writing", f.parse / oursParse, f.write / oursWrite);
            }
            std::printf("\n");
        }
    }
    std::printf("peak x: the parse's peak resident memory over the input's size, the input already in memory\n");
    return 0;
}

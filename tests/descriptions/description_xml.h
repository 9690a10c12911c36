#pragma once
// Builds description files for the tests: every section with its exact count by default, each
// channel named after its section and number, with switches for the cases under test.
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace desctest {

struct DescriptionXml {
    std::string root = "Brisko";
    // Sections and divisors in file order; one left out is not written.
    std::vector<std::string> order = {"DigIn", "DigOut", "AnalogIn", "AnalogOut", "AIDivide", "AODivide", "TwiDevices"};
    std::map<std::string, int> counts = {{"DigIn", 48}, {"DigOut", 48}, {"AnalogIn", 24}, {"AnalogOut", 8}, {"TwiDevices", 4}};
    // The attribute text of each divisor element.
    std::map<std::string, std::string> divisors = {{"AIDivide", "Value='16'"}, {"AODivide", "Value='1'"}};
    // Replaces the whole attribute text of one channel element.
    std::map<std::pair<std::string, int>, std::string> attributes;
    bool comments = false; // a comment ahead of every channel element

    static std::string Name(const std::string& section, int i) { return section + " " + std::to_string(i); }
    static std::string Tip(const std::string& section, int i) { return "Tip of " + Name(section, i); }

    std::string Text() const
    {
        std::string s = "<?xml version='1.0'?>\n<!-- generated -->\n<" + root + ">\n";
        for (const std::string& section : order) {
            if (const auto d = divisors.find(section); d != divisors.end()) {
                s += "  <" + section + " " + d->second + "/>\n";
                continue;
            }
            const auto c = counts.find(section);
            if (c == counts.end())
                continue;
            s += "  <" + section + ">\n";
            for (int i = 0; i < c->second; ++i) {
                if (comments)
                    s += "    <!-- channel " + std::to_string(i) + " -->\n";
                std::string attrs = "Name='" + Name(section, i) + "'";
                if (section != "TwiDevices")
                    attrs += " Tip='" + Tip(section, i) + "'";
                if (const auto a = attributes.find({section, i}); a != attributes.end())
                    attrs = a->second;
                s += "    <Ch " + attrs + "/>\n";
            }
            s += "  </" + section + ">\n";
        }
        return s + "</" + root + ">\n";
    }
};

// The same ASCII text as UTF-16 little-endian with its byte-order mark.
inline std::string Utf16File(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A private directory of one test, removed with its files.
class ScratchDir : public testsupport::TempDir {
public:
    ScratchDir() : TempDir("desc") {}
    // A file of that name here holding the bytes; its path.
    std::string File(const std::string& name, const std::string& bytes) const
    {
        const std::string path = Path() + "/" + name;
        WriteFile(path, bytes);
        return path;
    }
};

} // namespace desctest

#pragma once
// What the install rules put under a prefix, the system's tools run on it, and the facts of a
// program's --help that its manual page and its completion must follow.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/lines.h"

namespace installtest {

struct InstalledFile {
    std::string path; // below the prefix
    bool program;     // an executable, else data (0644)
};

// The sizes resources/tools/draw_resources.cpp draws.
inline std::vector<int> IconSizes() { return {16, 32, 48, 64, 256}; }

// Every file under the prefix, nothing more: a rule that installs another file must say here
// how that file is checked.
inline std::vector<InstalledFile> ExpectedFiles()
{
    std::vector<InstalledFile> files = {
        {"bin/brisko", true},
        {"bin/brisko-cli", true},
        {"bin/brisko-board", true},
        {"share/applications/org.brisko.Brisko.desktop", false},
        {"share/metainfo/org.brisko.Brisko.metainfo.xml", false},
        {"share/icons/hicolor/scalable/apps/org.brisko.Brisko.svg", false},
        {"share/bash-completion/completions/brisko-cli", false},
        {"share/bash-completion/completions/brisko-board", false},
        {"share/man/man1/brisko.1.gz", false},
        {"share/man/man1/brisko-cli.1.gz", false},
        {"share/man/man1/brisko-board.1.gz", false},
        {"share/doc/brisko/copyright", false},
        {"share/doc/brisko/changelog.gz", false},
    };
    for (int size : IconSizes())
        files.push_back({"share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                             "/apps/org.brisko.Brisko.png",
                         false});
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

inline const char* const kManPages[] = {"brisko", "brisko-cli", "brisko-board"};

// A tool found on PATH, with NAME=value settings before it (env's own syntax).
inline testsupport::RunResult Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    std::vector<std::string> all = env;
    all.insert(all.end(), args.begin(), args.end());
    testsupport::Child child("/usr/bin/env", all);
    return child.Finish();
}

inline std::string Describe(const testsupport::RunResult& r)
{
    return "exit " + std::to_string(r.exitCode) + (r.signal ? " signal " + std::to_string(r.signal) : "") +
           (r.timedOut ? " (timed out)" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Files and links under dir, by path relative to it.
inline std::set<std::string> FilesUnder(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_directory())
            files.insert(fs::relative(it->path(), dir).string());
    }
    return files;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testsupport::Lines;

// The lines of a help text's section from the line `head` to the next blank line, without it.
inline std::vector<std::string> Section(const std::string& help, const std::string& head)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : Lines(help)) {
        if (in && line.empty())
            break;
        if (in)
            out.push_back(line);
        else if (line.rfind(head, 0) == 0) {
            in = true;
            out.push_back(line.substr(head.size()));
        }
    }
    return out;
}

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : " ") + line.substr(std::min(line.find_first_not_of(' '), line.size()));
    return text;
}

// Every long option a text names: "--format".
inline std::set<std::string> LongOptions(const std::string& text)
{
    static const std::regex option("--[a-z][a-z0-9-]*");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// The commands of a help text: the words at the start of the entries under "Commands:".
inline std::set<std::string> HelpCommands(const std::string& help)
{
    static const std::regex entry("^  ([a-z][a-z0-9-]*)( .*)?$");
    std::set<std::string> found;
    for (const std::string& line : Section(help, "Commands:")) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            found.insert(m[1]);
    }
    return found;
}

struct HelpVariable {
    std::string name; // with its channels: "IO_DIG_IN[0-5]"
    bool writable;
    bool operator<(const HelpVariable& o) const { return name < o.name; }
};

// The variables of the help's "Variables:" paragraph.
inline std::set<HelpVariable> HelpVariables(const std::string& help)
{
    std::string text = Joined(Section(help, "Variables:"));
    text = text.substr(0, text.find(". "));
    static const std::regex item("([A-Z][A-Z0-9_]+(\\[0-[0-9]+\\])?)( \\(writable\\))?");
    std::set<HelpVariable> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it)
        found.insert({(*it)[1], (*it)[3].matched});
    return found;
}

// A manual page's source with roff's escaped minus as the plain one.
inline std::string PlainRoff(std::string roff)
{
    for (size_t at = 0; (at = roff.find("\\-", at)) != std::string::npos;)
        roff.replace(at, 2, "-");
    return roff;
}

// The lines of a roff section (.SH NAME) up to the next.
inline std::vector<std::string> RoffSection(const std::string& roff, const std::string& name)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : Lines(roff)) {
        if (line.rfind(".SH", 0) == 0) {
            in = line == ".SH " + name;
            continue;
        }
        if (in)
            out.push_back(line);
    }
    return out;
}

// The first word of each tag of a roff section's .TP entries, fonts and quotes removed.
inline std::vector<std::string> RoffTags(const std::vector<std::string>& section)
{
    static const std::regex tag("^\\.(BI|BR|IB|IR|B|I)? *\"?([^ \"]+)");
    std::vector<std::string> tags;
    for (size_t i = 0; i + 1 < section.size(); ++i) {
        std::smatch m;
        if (section[i] == ".TP" && std::regex_search(section[i + 1], m, tag))
            tags.push_back(m[2]);
    }
    return tags;
}

} // namespace installtest

// `cmake --install` into a fresh prefix, and every file that lands there checked by the tool
// that knows its kind: the desktop entry, the AppStream metainfo, the manual pages against the
// programs' --help, the bash completion run in bash, the icons and the programs themselves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "brisko_version.h"
#include "tests/install/installed.h"
#include "tests/support/temp_dir.h"

using namespace installtest;
using testsupport::BoardProcess;
using testsupport::RunResult;

namespace {

constexpr char kPrefix[] = "/prefix";

// The install runs once for the whole suite, and the tests share its tree, so a test must not
// change the files there. Helpers take paths relative to the prefix, such as "bin/brisko".
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_jail = std::make_unique<testsupport::TempDir>("install");
        // DESTDIR puts whatever the rules write into the jail, so a file meant for a place outside
        // the prefix shows up beside it instead of landing on the machine.
        s_install = std::make_unique<RunResult>(
            Tool({BRISKO_CMAKE, "--install", BRISKO_BUILD_DIR, "--prefix", kPrefix}, {"DESTDIR=" + s_jail->Path()}));
    }
    static void TearDownTestSuite()
    {
        s_install.reset();
        s_jail.reset();
    }

    // The install's result is kept by the suite setup and asserted here, so a failed install stops
    // each test before its body and shows the tool's output instead of a string of missing files.
    void SetUp() override { ASSERT_EQ(s_install->exitCode, 0) << Describe(*s_install); }

    static std::string Dir() { return s_jail->Path() + kPrefix; }
    static std::string File(const std::string& path) { return Dir() + "/" + path; }

    static RunResult Program(const std::string& name, const std::vector<std::string>& args)
    {
        testsupport::Child child(File("bin/" + name), args);
        return child.Finish();
    }

    static std::string ManSource(const std::string& page)
    {
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do. After a failure the caller gets whatever zcat printed.
        const RunResult r = Tool({"zcat", File("share/man/man1/" + page + ".1.gz")});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        return PlainRoff(r.out);
    }

    // The replies of the installed completion for the words after the program, as bash gives them
    // to the function that `complete` registered for the program's name.
    static std::vector<std::string> Complete(const std::string& program, const std::vector<std::string>& words)
    {
        // $1 is first the completion file and, after the shift, the program's path, which becomes
        // word 0. The function's name is read as the third word of what `complete -p` prints, so
        // the registration must print as "complete -F name program"; another option ahead of -F
        // would shift it. COMP_CWORD points at the last word: "write COM200 IO_" makes four
        // arguments, so the index is 3. The function gets the command name, the current word and
        // the previous one, and the cursor stands at the end of the line.
        const char* script = R"(source "$1"; shift
read -r _ _ function _ < <(complete -p "${1##*/}")
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
"$function" "${1##*/}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}")";
        // The second "bash" only fills $0, so the completion file lands in $1. The two flags keep
        // the user's startup files out.
        std::vector<std::string> args = {"bash", "--norc", "--noprofile", "-c", script, "bash",
                                         File("share/bash-completion/completions/" + program), File("bin/" + program)};
        args.insert(args.end(), words.begin(), words.end());
        const RunResult r = Tool(args);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        // The script's exit code is that of its final printf, so an error inside the completion
        // function may show on stderr alone.
        EXPECT_EQ(r.err, "");
        std::vector<std::string> replies;
        // With no replies, printf still prints one empty line; dropping it makes "nothing offered"
        // an empty vector.
        for (const std::string& line : Lines(r.out))
            if (!line.empty())
                replies.push_back(line);
        return replies;
    }

    static inline std::unique_ptr<testsupport::TempDir> s_jail;
    static inline std::unique_ptr<RunResult> s_install;
};

std::string Listed(const std::vector<std::string>& words, const char* separator = " ")
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : separator) + w;
    return text;
}

TEST_F(InstallTest, PutsEveryFileUnderThePrefixAndNothingElse)
{
    // The whole jail is compared as a set, so a missing file and an extra one both fail. kPrefix +
    // 1 skips the slash, giving paths like "prefix/bin/brisko".
    std::set<std::string> expected;
    for (const InstalledFile& f : ExpectedFiles())
        expected.insert(std::string(kPrefix + 1) + "/" + f.path);
    EXPECT_EQ(FilesUnder(s_jail->Path()), expected);

    for (const InstalledFile& f : ExpectedFiles()) {
        SCOPED_TRACE(f.path);
        // lstat does not follow links, so a symbolic link fails the regular-file check even when
        // its target is fine. The mask 07777 also takes in the setuid, setgid and sticky bits.
        struct stat st {};
        ASSERT_EQ(lstat(File(f.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, f.program ? 0755u : 0644u);
    }
}

TEST_F(InstallTest, ProgramsPrintTheProjectVersion)
{
    for (const char* program : kManPages) {
        SCOPED_TRACE(program);
        const RunResult r = Program(program, {"--version"});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.out, std::string(program) + " " + BRISKO_VERSION + "\n");
    }
}

TEST_F(InstallTest, DesktopEntryValidatesAndNamesTheInstalledProgramAndIcon)
{
    const std::string entry = File("share/applications/org.brisko.Brisko.desktop");
    const RunResult r = Tool({"desktop-file-validate", entry});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // The validator can print hints and still exit with 0, so any output at all fails.
    EXPECT_EQ(r.out + r.err, "");

    const std::vector<std::string> lines = Lines(ReadAll(entry));
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Exec=brisko"));
    EXPECT_TRUE(std::filesystem::exists(File("bin/brisko")));
    // The icon's name is the application id, which the desktop entry's file name carries.
    EXPECT_TRUE(has("Icon=org.brisko.Brisko"));
    EXPECT_TRUE(std::filesystem::exists(File("share/icons/hicolor/scalable/apps/org.brisko.Brisko.svg")));
}

TEST_F(InstallTest, MetainfoValidatesOfflineAndCarriesTheRelease)
{
    const std::string metainfo = File("share/metainfo/org.brisko.Brisko.metainfo.xml");
    const RunResult r = Tool({"appstreamcli", "validate", "--no-net", metainfo});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // rfind with position 0 tests for a prefix. Lines marked as errors or warnings fail; other
    // remarks are let through.
    for (const std::string& line : Lines(r.out + r.err))
        EXPECT_TRUE(line.rfind("E:", 0) != 0 && line.rfind("W:", 0) != 0) << line;

    const std::string text = ReadAll(metainfo);
    // The closing quote belongs to the search, so a version 1.0 would not be satisfied by a
    // release 1.0.1.
    EXPECT_NE(text.find("<release version=\"" + std::string(BRISKO_VERSION) + "\""), std::string::npos);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">org.brisko.Brisko.desktop</launchable>"), std::string::npos);
    EXPECT_NE(text.find("<image>https://"), std::string::npos);
}

TEST_F(InstallTest, ManPagesRenderWithoutWarnings)
{
    for (const char* page : kManPages) {
        SCOPED_TRACE(page);
        const RunResult r = Tool({"man", "--warnings", "-l", File("share/man/man1/" + std::string(page) + ".1.gz")},
                                 {"MANWIDTH=80"});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        // Formatter warnings go to stderr and need not change the exit code, so it must be empty.
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("NAME"), std::string::npos);
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
        EXPECT_NE(r.out.find("Brisko " + std::string(BRISKO_VERSION)), std::string::npos);
    }
}

// A page names exactly the options the program's --help names, and brisko-cli's its commands
// and variables, so a page that falls behind its program fails here.
TEST_F(InstallTest, ManPagesFollowTheProgramsHelp)
{
    for (const char* program : kManPages) {
        SCOPED_TRACE(program);
        const RunResult help = Program(program, {"--help"});
        ASSERT_EQ(help.exitCode, 0) << Describe(help);
        const std::string roff = ManSource(program);
        EXPECT_EQ(LongOptions(roff), LongOptions(help.out));
    }

    const std::string help = Program("brisko-cli", {"--help"}).out;
    const std::string roff = ManSource("brisko-cli");
    const std::vector<std::string> commandTags = RoffTags(RoffSection(roff, "COMMANDS"));
    EXPECT_EQ(std::set<std::string>(commandTags.begin(), commandTags.end()), HelpCommands(help));

    std::set<HelpVariable> documented;
    const std::vector<std::string> section = RoffSection(roff, "VARIABLES");
    // A variable is three lines in a row: ".TP", ".B " with the name, and the description. Only
    // the description's first line is searched for ", writable", so that phrase must not wrap onto
    // the next line of the page. The bound is written i + 2 < size because size - 2 would wrap
    // around for a section of fewer than two lines.
    for (size_t i = 0; i + 2 < section.size(); ++i)
        if (section[i] == ".TP" && section[i + 1].rfind(".B ", 0) == 0)
            documented.insert({section[i + 1].substr(3), section[i + 2].find(", writable") != std::string::npos});
    const std::set<HelpVariable> known = HelpVariables(help);
    // Two empty sets would agree, so a help text that yields no variables must fail here.
    ASSERT_FALSE(known.empty());
    // Equal sizes, together with every known variable being found below, leave no room for a page
    // entry the program lacks.
    EXPECT_EQ(documented.size(), known.size());
    for (const HelpVariable& v : known) {
        SCOPED_TRACE(v.name);
        const auto it = documented.find(v);
        ASSERT_NE(it, documented.end());
        EXPECT_EQ(it->writable, v.writable);
    }
}

TEST_F(InstallTest, IconsHaveTheSizeOfTheirFolder)
{
    for (int size : IconSizes()) {
        SCOPED_TRACE(size);
        const std::string png = ReadAll(File("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                             "/apps/org.brisko.Brisko.png"));
        // A PNG starts with an 8-byte signature, a 4-byte chunk length and the type at 12, then
        // width at 16 and height at 20. 24 bytes cover every read below.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // Reads big-endian, so 00 00 00 30 gives 48. Without the cast a byte of 0x80 or more could
        // be sign-extended and overwrite the higher bytes.
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i)
                v = v << 8 | static_cast<uint8_t>(png[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), static_cast<uint32_t>(size));
        EXPECT_EQ(be32(20), static_cast<uint32_t>(size));
    }
    const std::string svg = ReadAll(File("share/icons/hicolor/scalable/apps/org.brisko.Brisko.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
    EXPECT_EQ(svg.find("<text"), std::string::npos) << "the letter is an outline, so no font is needed";
}

struct CompletionCase {
    const char* program;
    std::vector<std::string> words; // after the program; the last one is being completed
    // Replies beyond these are allowed, except that an empty list means there must be no reply at
    // all.
    std::vector<std::string> offered;
    // Matched as whole replies, not as prefixes.
    std::vector<std::string> notOffered;
};

TEST_F(InstallTest, CompletionOffersCommandsOptionsVariablesAndTests)
{
    // Bash breaks words at '=', so "IO_DIG_OUT[3]=0x80" arrives as three words, and a value is
    // completed after a lone "=". The write cases expect only output variables and ports 0 to 5,
    // and an empty reply where a value is due. Options depend on the command: --cycles belongs to
    // read, --changes to watch.
    const CompletionCase cases[] = {
        {"brisko-cli", {"r"}, {"read"}, {"write", "ports"}},
        {"brisko-cli", {""}, {"ports", "read", "watch", "write", "selftest"}, {}},
        {"brisko-cli", {"-"}, {"--port-dir", "--help", "--version"}, {"--cycles"}},
        {"brisko-cli", {"write", "COM200", "IO_"}, {"IO_DIG_OUT[", "IO_ANALOG_OUT["}, {"IO_DIG_IN[", "IO_ANALOG_IN["}},
        {"brisko-cli",
         {"write", "COM200", "IO_DIG_OUT["},
         {"IO_DIG_OUT[0]=", "IO_DIG_OUT[1]=", "IO_DIG_OUT[2]=", "IO_DIG_OUT[3]=", "IO_DIG_OUT[4]=", "IO_DIG_OUT[5]="},
         {"IO_DIG_OUT[6]="}},
        {"brisko-cli", {"write", "COM200", "IO_DIG_OUT[3]", "=", "0x80", "RT"}, {"RTC_TIME="}, {}},
        {"brisko-cli", {"write", "COM200", "IO_DIG_OUT[3]", "=", ""}, {}, {"RTC_TIME="}},
        {"brisko-cli", {"read", "COM200", "--"}, {"--cycles", "--format", "--timeout", "--port-dir"}, {"--changes"}},
        {"brisko-cli", {"watch", "COM200", "--c"}, {"--changes"}, {"--cycles"}},
        {"brisko-cli", {"read", "COM200", "--format", ""}, {"text", "csv", "jsonl"}, {}},
        {"brisko-cli", {"watch", "COM200", "--format", "=", "c"}, {"csv"}, {"text"}},
        {"brisko-cli", {"selftest", "COM200", ""}, {"can0", "can1", "uart0", "uart3", "link", "twi0", "twi3", "comm", "twi"}, {}},
        {"brisko-cli", {"selftest", "COM200", "twi", ""}, {"1", "2", "3", "4"}, {"5"}},
        {"brisko-cli", {"selftest", "COM200", "comm", ""}, {"1", "7"}, {"8"}},
        {"brisko-board", {"--no-"}, {"--no-link", "--no-xbus"}, {"--pace"}},
        {"brisko-board", {"--short-"}, {"--short-error-every", "--short-write-every", "--short-list-every"}, {}},
        {"brisko-board", {"--can", ""}, {}, {"--can"}},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + Listed(c.words));
        const std::vector<std::string> replies = Complete(c.program, c.words);
        const std::set<std::string> got(replies.begin(), replies.end());
        for (const std::string& want : c.offered)
            EXPECT_TRUE(got.count(want)) << want << " not among: " << Listed(replies, ", ");
        for (const std::string& unwanted : c.notOffered)
            EXPECT_FALSE(got.count(unwanted)) << unwanted << " offered";
        if (c.offered.empty()) {
            EXPECT_TRUE(replies.empty()) << Listed(replies, ", ");
        }
    }
}

// The ports are those `brisko-cli ports` lists, in the port directory the line names.
TEST_F(InstallTest, CompletionOffersTheListedPorts)
{
    testsupport::TempDir portDir("install-ports");
    ASSERT_EQ(chmod(portDir.Path().c_str(), 0700), 0);
    // Declared after the directory, so the board process object is destroyed before the directory
    // it uses.
    BoardProcess board(portDir.Path());
    ASSERT_TRUE(board.Ready()) << board.Diagnostics();

    std::vector<std::string> replies = Complete("brisko-cli", {"--port-dir", portDir.Path(), "read", "COM"});
    EXPECT_NE(std::find(replies.begin(), replies.end(), board.Port()), replies.end()) << Listed(replies, ", ");
    const std::string number = std::to_string(board.Com());
    // A port can also be typed as a bare number, and the reply then keeps that form: for port 200
    // the word "2" must offer "200", not "COM200".
    replies = Complete("brisko-cli", {"--port-dir", portDir.Path(), "watch", number.substr(0, 1)});
    EXPECT_NE(std::find(replies.begin(), replies.end(), number), replies.end()) << Listed(replies, ", ");
}

} // namespace

// The Debian package that scripts/package builds, named by BRISKO_DEB: what it holds, that its
// programs run from it, that it has no test-only code and no maintainer scripts, and lintian.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "brisko_version.h"
#include "tests/install/installed.h"
#include "tests/support/temp_dir.h"

using namespace installtest;
using testsupport::RunResult;

namespace {

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* deb = std::getenv("BRISKO_DEB");
        if (!deb || !*deb)
            return;
        s_deb = deb;
        s_root = std::make_unique<testsupport::TempDir>("package");
        // The result is only stored here; SetUp asserts on it, so a failed extraction fails each
        // test with dpkg-deb's own output.
        s_extract = std::make_unique<RunResult>(Tool({"dpkg-deb", "-x", s_deb, s_root->Path()}));
    }
    static void TearDownTestSuite()
    {
        s_extract.reset();
        s_root.reset();
    }

    void SetUp() override
    {
        // This must come first: without a package s_extract is null, and the assertion below
        // dereferences it.
        if (s_deb.empty())
            GTEST_SKIP() << "BRISKO_DEB names no package (scripts/package --check sets it)";
        ASSERT_EQ(s_extract->exitCode, 0) << Describe(*s_extract);
    }

    static std::string File(const std::string& path) { return s_root->Path() + "/usr/" + path; }

    static std::string Field(const std::string& name)
    {
        const RunResult r = Tool({"dpkg-deb", "-f", s_deb, name});
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        // Drops the trailing newlines: "1.2\n" has its last other character at 2, so three
        // characters stay. For empty output npos + 1 wraps to 0 and gives an empty string.
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    }

    static inline std::string s_deb;
    static inline std::unique_ptr<testsupport::TempDir> s_root;
    static inline std::unique_ptr<RunResult> s_extract;
};

TEST_F(PackageTest, HoldsWhatTheInstallRulesInstallUnderUsr)
{
    std::set<std::string> expected;
    for (const InstalledFile& f : ExpectedFiles())
        expected.insert("usr/" + f.path);
    // Comparing whole sets catches a missing file, an extra one, and one packed outside usr/.
    EXPECT_EQ(FilesUnder(s_root->Path()), expected);
}

TEST_F(PackageTest, ControlNamesTheVersionAndTheLibrariesTheProgramsNeed)
{
    EXPECT_EQ(Field("Package"), "brisko");
    EXPECT_EQ(Field("Version"), BRISKO_VERSION);
    EXPECT_EQ(Field("Architecture"), "amd64");
    // From the binaries (dpkg-shlibdeps), not written by hand.
    const std::string depends = Field("Depends");
    // A substring search, so version limits after a name, or a suffix as in libqt6core6t64, still
    // match.
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " not in: " << depends;
}

TEST_F(PackageTest, HasNoMaintainerScripts)
{
    testsupport::TempDir control("package-control");
    const RunResult r = Tool({"dpkg-deb", "-e", s_deb, control.Path() + "/DEBIAN"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // An exact set: a postinst or a conffiles list would fail here as an extra name.
    EXPECT_EQ(FilesUnder(control.Path() + "/DEBIAN"), (std::set<std::string>{"control", "md5sums"}));
}

TEST_F(PackageTest, ProgramsRunFromThePackage)
{
    testsupport::Child version(File("bin/brisko-cli"), {"--version"});
    const RunResult v = version.Finish();
    EXPECT_EQ(v.exitCode, 0) << Describe(v);
    EXPECT_EQ(v.out, "brisko-cli " + std::string(BRISKO_VERSION) + "\n");

    testsupport::Child help(File("bin/brisko-board"), {"--help"});
    const RunResult h = help.Finish();
    EXPECT_EQ(h.exitCode, 0) << Describe(h);
    EXPECT_EQ(h.out.rfind("Usage: brisko-board", 0), 0u) << h.out;
}

// A packaged build leaves the tests and their lock checks out, and is stripped.
TEST_F(PackageTest, ProgramsHoldNoTestOnlyCodeAndNoSymbols)
{
    for (const char* program : {"brisko", "brisko-cli", "brisko-board"}) {
        SCOPED_TRACE(program);
        const std::string binary = ReadAll(File(std::string("bin/") + program));
        // ReadAll returns an empty string for a file it cannot open, and the search below would
        // then pass without having looked at anything.
        ASSERT_FALSE(binary.empty());
        EXPECT_EQ(binary.find("lock promise broken"), std::string::npos);
        const RunResult r = Tool({"file", "-b", File(std::string("bin/") + program)});
        // The comma matters: file prints ", not stripped" for a binary with symbols, which a
        // search for "stripped" alone would accept.
        EXPECT_NE(r.out.find(", stripped"), std::string::npos) << r.out;
    }
}

TEST_F(PackageTest, LintianFindsNoErrors)
{
    const RunResult r = Tool({"lintian", "--fail-on", "error", "--no-tag-display-limit", s_deb});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    for (const std::string& line : Lines(r.out))
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    // Warnings are the package's to weigh, not a failure; the log shows them.
    if (!r.out.empty())
        std::printf("lintian:\n%s", r.out.c_str());
}

} // namespace

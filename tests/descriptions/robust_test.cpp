// Malformed description files through the real window's loader: the XML fuzz corpus, every
// prefix of the example file in both encodings and seeded mutations of it. Each load ends in
// success or one of the loader's own messages, and the window stays usable.
#include "tests/app/app_fixture.h"
#include "tests/descriptions/description_xml.h"

#include "descriptions/description_loader.h"
#include "ui/tooltips.h"

#include <QLineEdit>

#include <filesystem>
#include <map>
#include <random>

using namespace apptest;
using namespace desctest;

namespace {

const std::string kSource = BRISKO_SOURCE_DIR;
const std::string kExample = kSource + "/descriptions/examples/board.xml";

const char16_t* const kMessages[] = {kDescErrorOpening,   kDescErrorFormat,    kDescErrorDigIn,
                                     kDescErrorDigOut,    kDescErrorAnalogIn,  kDescErrorAnalogOut,
                                     kDescErrorTwi,       kDescErrorAIDivide,  kDescErrorAODivide};

class DescriptionsRobustTest : public WindowTest {
protected:
    void SetUp() override { OpenWindow(); }

    // Loads the bytes; fails the test unless the load succeeded or threw one of the messages.
    void Survives(const std::string& bytes, const std::string& what)
    {
        const std::string path = m_dir.File("f.xml", bytes);
        try {
            m_dlg->LoadDescriptions(QString::fromStdString(path).toStdU16String());
            ++m_outcomes[nullptr];
        } catch (const DescriptionError& e) {
            ++m_outcomes[e.message];
            if (std::find(std::begin(kMessages), std::end(kMessages), e.message) == std::end(kMessages))
                ADD_FAILURE() << what << ": unknown message";
            if (e.detail.empty())
                ADD_FAILURE() << what << ": no detail";
        }
        ++m_loads;
        if (m_dlg->AIDivide() < 1 || m_dlg->AODivide() < 1)
            ADD_FAILURE() << what << ": divisor " << m_dlg->AIDivide() << " " << m_dlg->AODivide();
    }

    void ExpectStillLoads()
    {
        try {
            m_dlg->LoadDescriptions(QString::fromStdString(kExample).toStdU16String());
        } catch (const DescriptionError&) {
            ADD_FAILURE() << "the example no longer loads";
        }
        EXPECT_TRUE(m_dlg->ToolTipControl()->IsActive());
        EXPECT_EQ(m_dlg->ItemText(ids::IDC_AI_LABEL0), QStringLiteral("T1:"));
        // Repeated loads replace the tools of a control rather than pile them up.
        EXPECT_EQ(m_dlg->ToolTipControl()->Count(), 96 + 24 * 3 + 8 * 2);
    }

    int Outcomes(const char16_t* message) const
    {
        const auto it = m_outcomes.find(message);
        return it == m_outcomes.end() ? 0 : it->second;
    }

    ScratchDir m_dir;
    int m_loads = 0;
    std::map<const char16_t*, int> m_outcomes; // nullptr: loaded
};

TEST_F(DescriptionsRobustTest, XmlFuzzCorpus)
{
    const std::filesystem::path corpus = kSource + "/fuzz/corpus/xml";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        if (entry.is_regular_file())
            Survives(ReadFile(entry.path().string()), entry.path().filename().string());
    EXPECT_GT(m_loads, 10);
    ExpectStillLoads();
}

TEST_F(DescriptionsRobustTest, EveryPrefixOfTheExampleInBothEncodings)
{
    const std::string text = ReadFile(kExample);
    ASSERT_GT(text.size(), 1000u);
    const std::string wide = Utf16File(text);
    for (std::size_t n = 0; n < text.size(); ++n)
        Survives(text.substr(0, n), "prefix " + std::to_string(n));
    for (std::size_t n = 0; n < wide.size(); n += 3)
        Survives(wide.substr(0, n), "wide prefix " + std::to_string(n));
    ExpectStillLoads();
}

TEST_F(DescriptionsRobustTest, SeededMutationsOfTheExample)
{
    const std::string text = ReadFile(kExample);
    ASSERT_FALSE(text.empty());
    std::mt19937 random(20261218);
    const char specials[] = {'<', '>', '/', '\'', '"', '=', '!', '-', '?', '[', ']', '&', ' ', '\0', '\xFF', '\xFE', '0', '9'};
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = text;
        const int edits = 1 + int(random() % 6);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = random() % bytes.size();
            const char c = random() % 2 ? specials[random() % sizeof specials] : char(random());
            switch (random() % 4) {
            case 0: bytes[at] = c; break;
            case 1: bytes.insert(at, 1, c); break;
            case 2: bytes.erase(at, 1 + random() % 40); break;
            default: bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 200)); break;
            }
        }
        Survives(round % 5 == 0 ? Utf16File(bytes) : bytes, "mutation " + std::to_string(round));
    }
    // The mutations reach every depth: some files still load, others stop at each kind of check.
    EXPECT_GT(Outcomes(nullptr), 0);
    EXPECT_GT(Outcomes(kDescErrorOpening), 0);
    EXPECT_GT(Outcomes(kDescErrorDigIn), 0);
    EXPECT_GT(Outcomes(kDescErrorAnalogOut), 0);
    ExpectStillLoads();
}

} // namespace

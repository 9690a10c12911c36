#pragma once
// A fresh private (0700) directory made with mkdtemp, removed with its contents at the end.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(const char* tag = "test")
    {
        std::string templ = std::string("/tmp/brisko-") + tag + "-XXXXXX";
        if (mkdtemp(templ.data()))
            m_path = templ;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace testsupport

#pragma once
// A fresh private directory (0700 on POSIX, made with mkdtemp), removed with its contents at
// the end.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(const char* tag = "test")
    {
#ifdef _WIN32
        // No mkdtemp: a random name in the user's temporary directory, taken when it is new.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; !ec && attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / (std::string("brisko-") + tag + "-" + std::to_string(random()) + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, ec) && !ec)
                m_path = candidate.string();
        }
#else
        std::string templ = std::string("/tmp/brisko-") + tag + "-XXXXXX";
        if (mkdtemp(templ.data()))
            m_path = templ;
#endif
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

#pragma once
// Switches the process to a locale for one test and back again; 8-bit files are read in the
// locale's character set.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <clocale>
#include <initializer_list>
#include <string>

class ScopedLocale {
public:
    explicit ScopedLocale(std::initializer_list<const char*> names) : m_saved(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : names)
            if (std::setlocale(LC_ALL, name) != nullptr) {
                m_ok = true;
                break;
            }
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

#define USE_UTF8_LOCALE()                                            \
    ScopedLocale utf8Locale({"C.UTF-8", "C.utf8", "en_US.UTF-8"}); \
    if (!utf8Locale.ok())                                            \
    GTEST_SKIP() << "no UTF-8 locale on this machine"
#endif

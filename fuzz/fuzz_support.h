#pragma once
// What the fuzz targets share: the check that stops a run, and a reader of the input that
// gives zeros and short takes once the bytes run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzsupport {

inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::vector<uint8_t> Take(size_t n)
    {
        const size_t have = std::min(n, m_size - m_at);
        std::vector<uint8_t> b(m_data + m_at, m_data + m_at + have);
        m_at += have;
        return b;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace fuzzsupport

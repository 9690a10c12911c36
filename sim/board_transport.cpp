#include "sim/board_transport.h"

#include "platform/loopback_port.h"

namespace {

constexpr unsigned kFirstAutoCom = 200;
constexpr unsigned kLastCom = 255;
// A wait without limit still looks again after this long, so nothing rests on one notify.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::seconds(1);

class LoopbackTransport final : public BoardTransport {
public:
    explicit LoopbackTransport(std::unique_ptr<LoopbackPort> port) : m_port(std::move(port)) {}

    // The line always takes everything and never fails, so the board never waits to write or
    // backs off on it.
    bool Wait(std::chrono::nanoseconds span, bool, bool) override { return m_port->WaitReadable(std::min(span, kLongestWait)); }

    long Read(uint8_t* buffer, size_t size) override { return static_cast<long>(m_port->Read(buffer, size)); }

    long Write(const uint8_t* data, size_t size) override
    {
        m_port->Write(data, size);
        return static_cast<long>(size);
    }

    void Wake() override { m_port->Wake(); }

    unsigned ComNumber() const override { return m_port->Number(); }
    std::string Device() const override { return "COM" + std::to_string(m_port->Number()) + " in this process"; }
    std::string Alias() const override { return {}; }

private:
    std::unique_ptr<LoopbackPort> m_port;
};

} // namespace

std::unique_ptr<BoardTransport> BoardLoopbackTransport(unsigned comNumber, std::string* error)
{
    const unsigned first = comNumber ? comNumber : kFirstAutoCom;
    const unsigned last = comNumber ? comNumber : kLastCom;
    for (unsigned n = first; n >= 1 && n <= last; ++n) {
        auto port = std::make_unique<LoopbackPort>(n);
        if (port->Ok())
            return std::make_unique<LoopbackTransport>(std::move(port));
    }
    if (error)
        *error = comNumber ? "COM" + std::to_string(comNumber) + " is already a line of this process"
                           : "no free COM number from 200 to 255 in this process";
    return nullptr;
}

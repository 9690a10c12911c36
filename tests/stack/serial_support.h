#pragma once
// Fixture of the serial driver suites: the driver on the slave of a real pty, reached through a
// COM alias in a private port directory, with the test on the master and time frozen in the
// core unless a test advances it.
#include "stack/core.h"
#include "stack/crc.h"
#include "stack/framing.h"
#include "stack/link.h"
#include "tests/support/leak_check.h"
#include "tests/support/pty.h"
#include "tests/support/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace serialtest {

using testsupport::Bytes;
using testsupport::Concat;
using testsupport::WaitUntil;
using testsupport::WireFrame;
constexpr unsigned kAliasNumber = 200;
constexpr uint16_t kRxCapacity = 268;

inline void EnsureManualCore()
{
    static std::once_flag once;
    std::call_once(once, [] { CoreStartManualTick(); });
}

// Runs fn inside a locked section of the global lock.
template <class Fn>
auto Locked(Fn fn)
{
    struct Exit {
        uint8_t level;
        ~Exit() { CoreLockExit(level); }
    } exit{CoreLockEnter()};
    return fn(TheLink());
}

inline Bytes Pattern(size_t size, unsigned seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return b;
}

// A transmit or receive node with its own storage.
struct Node {
    explicit Node(size_t capacity, const Bytes& content = {})
        : storage(capacity, 0)
    {
        node = BufferNode{0, static_cast<uint16_t>(capacity), 0, nullptr, storage.data()};
        std::copy(content.begin(), content.end(), storage.begin());
    }
    // The driver touches nodes under the global lock; taking it orders the free after that.
    ~Node() { Locked([](LinkObject*) {}); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Bytes Data() const { return Bytes(storage.begin(), storage.begin() + node.length); }
    BufferNode node;
    Bytes storage;
};

struct Received {
    uint32_t status;
    Bytes bytes;
    bool operator==(const Received&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Received& r)
{
    os << "{status " << r.status << ", " << r.bytes.size() << " bytes:";
    for (size_t i = 0; i < r.bytes.size() && i < 24; ++i)
        os << ' ' << std::hex << int(r.bytes[i]) << std::dec;
    return os << (r.bytes.size() > 24 ? " ...}" : "}");
}

class SerialDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureManualCore(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_pty.ok());
        ASSERT_TRUE(m_ports.ok());
        ASSERT_TRUE(m_ports.Alias(kAliasNumber, m_pty.slavePath()));
    }
    // Fails the test that leaves a driver thread or a descriptor behind.
    void TearDown() override
    {
        SerialClose();
        EXPECT_TRUE(m_leaks.NothingLeft());
    }

    // Opens the driver on the pty; framed adds the framing and CRC layers as a connection does.
    void Open(bool framed)
    {
        ASSERT_TRUE(SerialOpen(kAliasNumber)) << SerialLastError();
        EXPECT_STREQ(SerialLastError(), "");
        if (framed) {
            ASSERT_TRUE(FramingAttach());
            ASSERT_TRUE(CrcAttach());
        }
    }

    void Submit(Node& n, uint16_t length)
    {
        Locked([&](LinkObject* link) { link->ops.TxSubmit(link, &n.node, length); });
    }

    void Give(Node& n) { Locked([&](LinkObject* link) { link->ops.RxGive(link, &n.node, n.node.capacity); }); }

    // Receive nodes lent to the driver; each one taken is copied and given back at once.
    void GiveNodes(size_t count, uint16_t capacity = kRxCapacity)
    {
        for (size_t i = 0; i < count; ++i) {
            m_rxNodes.push_back(std::make_unique<Node>(capacity));
            Give(*m_rxNodes.back());
        }
    }

    // Takes what has arrived until `count` nodes in all have been taken or the deadline passes.
    std::vector<Received> TakeUntil(size_t count)
    {
        WaitUntil([&] {
            Locked([&](LinkObject* link) {
                uint32_t status = 7;
                while (BufferNode* node = link->ops.RxTake(link, &status)) {
                    m_received.push_back({status, Bytes(node->data, node->data + node->length)});
                    link->ops.RxGive(link, node, node->capacity);
                }
            });
            return m_received.size() >= count;
        });
        return m_received;
    }

    // Bytes the driver's receiver holds in its current node.
    uint16_t BytesInCurrentNode()
    {
        return Locked([](LinkObject* link) -> uint16_t {
            return link->rxCurrent ? static_cast<uint16_t>(link->rxCurrent->capacity - link->rxRemaining) : 0;
        });
    }

    testsupport::PtyPair m_pty;
    testsupport::ScopedPortDir m_ports;
    testsupport::LeakCheck m_leaks; // after the pty: its descriptors are the fixture's own
    std::vector<std::unique_ptr<Node>> m_rxNodes;
    std::vector<Received> m_received;
};

} // namespace serialtest

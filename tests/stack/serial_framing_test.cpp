/*
 * Checks how a message becomes a frame and how a frame becomes a message again, from the single
 * CRC function up to streams sent over a pseudo-terminal. The CRC layer is tested on a link
 * without a port, where recording functions fill the slots below it; they must be in place before
 * CrcAttach, which keeps them as its lower calls. The framing layer is then fed byte by byte. The
 * remaining tests use the running driver: a table of good and damaged streams, a frame cut at
 * successive points, and a long transmission split between collections. Streams that go through
 * ReceiverRun end with a sentinel frame, whose arrival shows that the bytes before it have been
 * handled.
 */
#include "tests/stack/serial_support.h"

#include <cctype>

namespace serialtest {
namespace {

const Bytes kWorked = {0x80, 0x10, 0xEB, 0x01, 0x09, 0x00, 0x00, 0x00};
// Must differ from the messages the receiver cases expect, because Run stops as soon as the latest
// reception equals it.
const Bytes kSentinel = {0x5E, 0x47, 0x13};

using testsupport::Stuffed;
using testsupport::WithCrc;

TEST(Crc16, CheckValuesOverTheNineDigits)
{
    // These nine digits are the customary input for published CRC check values. The polynomial is
    // the same in each case; the initial value and the reflection make the difference.
    const char* digits = "123456789";
    const auto* data = reinterpret_cast<const uint8_t*>(digits);
    struct Case {
        const char* name;
        uint16_t initial;
        uint8_t reflect;
        uint16_t check;
    };
    const Case cases[] = {
        {"IBM-3740 (the board link)", 0xFFFF, 0, 0x29B1},
        {"XMODEM", 0x0000, 0, 0x31C3},
        {"MCRF4XX (reflected)", 0xFFFF, 1, 0x6F91},
        {"KERMIT (reflected)", 0x0000, 1, 0x2189},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc16(9, c.initial, data, 0x1021, c.reflect), c.check);
    }
    EXPECT_EQ(Crc16(0, 0xFFFF, data, 0x1021, 0), 0xFFFF);
    // With length 0 the initial value comes back unchanged and the data pointer must not be read,
    // so null is allowed.
    EXPECT_EQ(Crc16(0, 0x1234, nullptr, 0x1021, 0), 0x1234);
    EXPECT_EQ(Crc16(kWorked.size(), kCrcInitial, kWorked.data(), kCrcPolynomial, kCrcReflect), 0xEA78);
}

TEST(Crc16, BitReverse)
{
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0x0000, 0x0000}, {0x0001, 0x8000}, {0x8000, 0x0001}, {0x1021, 0x8408}, {0xFFFF, 0xFFFF}, {0x00F0, 0x0F00},
    };
    // Reversing twice gives the input back, so each pair is checked both ways. 0x1021 and 0x8408
    // are the two bit orders of the CRC polynomial.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(BitReverse16(in), out);
        EXPECT_EQ(BitReverse16(out), in);
    }
}

// The CRC layer on a link with no port: slots 7 and 10 below it are recorders.
class CrcLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureManualCore(); }
    void SetUp() override
    {
        s_submitted.clear();
        s_toTake = nullptr;
        // The order matters: clearing and attaching set up the slots, the recorders replace two of
        // them, and the CRC layer attached afterwards finds the recorders below it.
        Locked([](LinkObject* link) {
            LinkClear(link);
            LinkAttach(link);
            link->ops.TxSubmit = RecordSubmit;
            link->ops.RxTake = TakeStaged;
        });
        ASSERT_TRUE(CrcAttach());
    }
    void TearDown() override
    {
        // The link is shared by the tests, so the recorders and the CRC layer are taken off again.
        Locked([](LinkObject* link) {
            LinkClear(link);
            LinkAttach(link);
        });
    }

    static void RecordSubmit(LinkObject*, BufferNode* node, uint16_t length)
    {
        // Copies the bytes at the moment of the submit, so the record does not depend on the node
        // afterwards.
        s_submitted.push_back({length, Bytes(node->data, node->data + length)});
    }
    static BufferNode* TakeStaged(LinkObject*, uint32_t* status)
    {
        if (status)
            *status = 0;
        // Hands the staged node out once and leaves null behind, so another take finds nothing.
        return std::exchange(s_toTake, nullptr);
    }

    static inline std::vector<std::pair<uint16_t, Bytes>> s_submitted;
    static inline BufferNode* s_toTake = nullptr;
};

TEST_F(CrcLayer, AttachKeepsTheSlotsBelowAndTakesOverSevenAndTen)
{
    const CrcState* crc = TheCrc();
    EXPECT_EQ(crc->lowerSubmit, &RecordSubmit);
    EXPECT_EQ(crc->lowerTake, &TakeStaged);
    EXPECT_EQ(crc->polynomial, 0x1021);
    EXPECT_EQ(crc->initial, 0xFFFF);
    EXPECT_EQ(crc->reflect, 0);
    EXPECT_EQ(crc->link, TheLink());
    Locked([&](LinkObject* link) {
        EXPECT_EQ(link->crcLayer, crc);
        EXPECT_EQ(link->ops.TxSubmit, &CrcAppend);
        EXPECT_EQ(link->ops.RxTake, &CrcCheck);
    });
}

TEST_F(CrcLayer, AppendPutsTheCrcLowByteFirstAndSubmitsTwoMore)
{
    Node n(268, kWorked);
    Locked([&](LinkObject* link) { link->ops.TxSubmit(link, &n.node, 8); });
    ASSERT_EQ(s_submitted.size(), 1u);
    EXPECT_EQ(s_submitted[0].first, 10);
    EXPECT_EQ(s_submitted[0].second, Concat({kWorked, {0x78, 0xEA}}));
}

TEST_F(CrcLayer, AppendRefusesANodeWithoutRoomOrStillBeingSent)
{
    // Eight bytes and the CRC need ten, and this node has room for nine.
    Node tight(9, kWorked);
    Node busy(268, kWorked);
    busy.node.flags = kNodeInDriver;
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &tight.node, 8);
        link->ops.TxSubmit(link, &busy.node, 8);
        // The node is marked as being sent, so it is refused at this length too. In 16 bits 0xFFFF
        // + 2 would wrap to 1 and look as if it fitted.
        link->ops.TxSubmit(link, &busy.node, 0xFFFF);
    });
    EXPECT_TRUE(s_submitted.empty());
    // The byte behind the message is where 0x78 would have gone, so a zero shows that a refused
    // node was not written to.
    EXPECT_EQ(tight.storage[8], 0);
    EXPECT_EQ(busy.storage[8], 0);
}

TEST_F(CrcLayer, CheckStatusesAndStripping)
{
    struct Case {
        const char* name;
        Bytes body;
        uint32_t status;
        uint16_t length;
    };
    Bytes spoilt = WithCrc(kWorked);
    spoilt[3] ^= 0x40;
    Bytes badCrc = WithCrc(kWorked);
    badCrc.back() ^= 0x01;
    // A good CRC is stripped, so the length falls from 10 to 8; a bad one leaves the length alone
    // and gives status 1. The CRC of an empty message is the initial value 0xFFFF, so FF FF is a
    // good body of length 0 while 00 00 is not.
    const Case cases[] = {
        {"good", WithCrc(kWorked), 0, 8},
        {"good, empty message", WithCrc({}), 0, 0},
        {"body spoilt", spoilt, 1, 10},
        {"crc spoilt", badCrc, 1, 10},
        {"empty body", {}, 1, 0},
        {"one byte", {0x42}, 1, 1},
        {"two bytes that are not a crc of nothing", {0x00, 0x00}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node n(268, c.body);
        n.node.length = static_cast<uint16_t>(c.body.size());
        s_toTake = &n.node;
        // The start value of 99 occurs in no case, so a status that was not written would be
        // noticed.
        uint32_t status = 99;
        BufferNode* got = Locked([&](LinkObject* link) { return link->ops.RxTake(link, &status); });
        // A node with a bad CRC is still handed over, so the taker gets it back and can use it
        // again.
        EXPECT_EQ(got, &n.node);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(n.node.length, c.length);
    }
    uint32_t status = 0;
    // The loop has used up the staged node, so nothing is there to take: the result is null with
    // status 1, although the recorder below reported 0.
    EXPECT_EQ(CrcCheck(TheLink(), &status), nullptr);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(CrcCheck(TheLink(), nullptr), nullptr);
}

TEST(FramingLayer, AttachTakesOverItsSlotsAndSwitchesTheGapTimerOff)
{
    EnsureManualCore();
    Locked([](LinkObject* link) {
        LinkClear(link);
        LinkAttach(link);
    });
    // Kept from before the attach, to show afterwards that the slot has been replaced.
    const auto txBase = TheLink()->ops.TxNextByte;
    ASSERT_TRUE(FramingAttach());
    ASSERT_TRUE(CrcAttach());
    Locked([&](LinkObject* link) {
        EXPECT_EQ(link->gapEnable, 0);
        EXPECT_EQ(link->framingLayer, TheFraming());
        EXPECT_EQ(TheFraming()->link, link);
        EXPECT_EQ(TheFraming()->txState, 0);
        EXPECT_EQ(TheFraming()->rxState, 0);
        EXPECT_NE(link->ops.TxNextByte, txBase);

        // The reset drops a frame half received and starts the node again from its first byte.
        Node n(kRxCapacity);
        link->ops.RxGive(link, &n.node, kRxCapacity);
        for (uint8_t b : Bytes{0x10, 0x01, 0x41, 0x42})
            link->ops.RxByte(link, b);
        link->ops.RxRestart(link);
        EXPECT_EQ(TheFraming()->rxState, 0);
        EXPECT_EQ(link->rxWritePos, n.storage.data());
        EXPECT_EQ(link->rxRemaining, kRxCapacity);
        // After the restart these bytes are noise, since no DLE SOH comes before them. Had the
        // receiver stayed inside the old frame, DLE ETX would have completed it.
        for (uint8_t b : Bytes{0x01, 0x10, 0x03})
            link->ops.RxByte(link, b);
        EXPECT_EQ(link->rxCompletedCount, 0);
        for (uint8_t b : WireFrame(kWorked))
            link->ops.RxByte(link, b);
        uint32_t status = 9;
        EXPECT_EQ(link->ops.RxTake(link, &status), &n.node);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(n.Data(), kWorked);
        LinkClear(link);
        LinkAttach(link);
    });
}

// Receiver cases over the pty. Every stream is followed by a good sentinel frame: once it is
// in, every byte before it has been through the receiver.
struct RxCase {
    const char* name;
    Bytes stream;
    std::vector<Received> want;
};

std::vector<RxCase> ReceiverCases()
{
    const Bytes w = WireFrame(kWorked);
    const Bytes m2 = {0x00, 0x11, 0xE2, 0x10, 0x10, 0x03, 0x01};
    const Bytes longest = Pattern(266, 1); // 268 body bytes with the CRC
    // With the two CRC bytes this makes 269, one more than a frame body may have.
    const Bytes tooLong = Pattern(267, 2);
    Bytes spoilt = w;
    // Wire byte 6 is message byte 3: the opening DLE SOH and the doubled DLE shift it by three.
    // The same bit is therefore flipped in the expected body below.
    spoilt[6] ^= 0x20;
    Bytes spoiltBody = WithCrc(kWorked);
    spoiltBody[3] ^= 0x20;
    const Received ok{0, kWorked};
    // The first and last cases differ in how the noise ends. After 10 10 the pair is complete and
    // the next DLE SOH counts; after a single 10, the frame's own DLE completes the pair, its SOH
    // is then plain noise, and the frame is missed.
    return {
        {"noise before DLE SOH", Concat({{0x00, 0xFF, 0x03, 0x01, 0x55, 0x10, 0x10}, w}), {ok}},
        {"DLE SOH repeated", Concat({{0x10, 0x01, 0x10, 0x01, 0x10, 0x01}, w}), {ok}},
        {"empty body", {0x10, 0x01, 0x10, 0x03}, {{1, {}}}},
        {"one-byte body", {0x10, 0x01, 0x42, 0x10, 0x03}, {{1, {0x42}}}},
        {"body of exactly 268 bytes", WireFrame(longest), {{0, longest}}},
        {"body of 269 bytes is dropped", Concat({WireFrame(tooLong), w}), {ok}},
        {"DLE ETX outside a frame is ignored", Concat({{0x10, 0x03}, w, {0x10, 0x03}}), {ok}},
        {"two frames back to back", Concat({w, WireFrame(m2)}), {ok, {0, m2}}},
        {"DLE and another byte drop the frame", Concat({{0x10, 0x01, 0x41, 0x10, 0x55, 0x43, 0x10, 0x03}, w}), {ok}},
        {"a new DLE SOH restarts the frame", Concat({{0x10, 0x01, 0x41, 0x42, 0x43}, w}), {ok}},
        {"wrong CRC reaches the taker with status 1", spoilt, {{1, spoiltBody}}},
        {"noise ending in DLE takes the next frame's start", Concat({{0x55, 0x10}, w}), {}},
    };
}

class ReceiverRun : public SerialDriverTest {
protected:
    // Takes nodes until the sentinel has come; returns what came before it.
    std::vector<Received> Run(const Bytes& stream)
    {
        Open(true);
        GiveNodes(2);
        EXPECT_TRUE(m_pty.Write(Concat({stream, WireFrame(kSentinel)})));
        const Received sentinel{0, kSentinel};
        EXPECT_TRUE(WaitUntil([&] {
            // Asking for zero takes what is ready without waiting, and m_received gathers it from
            // poll to poll.
            TakeUntil(0);
            return !m_received.empty() && m_received.back() == sentinel;
        }));
        std::vector<Received> before = m_received;
        // If the sentinel did not come, the list is returned whole, so the mismatch shows what did
        // arrive.
        if (!before.empty() && before.back() == sentinel)
            before.pop_back();
        return before;
    }
};

class Receiver : public ReceiverRun, public ::testing::WithParamInterface<RxCase> {};

TEST_P(Receiver, Case)
{
    EXPECT_EQ(Run(GetParam().stream), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, Receiver, ::testing::ValuesIn(ReceiverCases()), [](const auto& info) {
    std::string n = info.param.name;
    // The names contain commas and hyphens as well as blanks. The cast is needed because isalnum
    // is undefined for negative char values.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// A frame cut after every prefix, then a good frame. A cut that leaves a lone DLE makes the
// good frame's DLE look like a stuffed byte, so that one frame is lost (never accepted), and
// the one after it comes through: the receiver resynchronises within one frame.
class CutLadder : public ReceiverRun, public ::testing::WithParamInterface<size_t> {
protected:
    size_t Cut() const { return GetParam(); }
};

TEST_P(CutLadder, GoodFrameAfterTheCutIsReceived)
{
    const Bytes w = WireFrame(kWorked);
    const Bytes good = {0x80, 0x11, 0xEB, 0x01, 0x0A, 0x00, 0x00, 0x00};
    const Bytes prefix(w.begin(), w.begin() + static_cast<long>(Cut()));
    // In this frame the lone DLEs are at the cuts after 1, 4 (the first of the stuffed pair)
    // and 14 bytes.
    const bool loneDle = Cut() == 1 || Cut() == 4 || Cut() == 14;
    // After a cut at 4 the receiver has 10 01 80 10, and the next frame's 10 makes a doubled DLE.
    // The 01 and the whole good message then run on as body up to DLE ETX, where the CRC does not
    // fit.
    const auto got = Run(Concat({prefix, WireFrame(good)}));
    if (!loneDle) {
        EXPECT_EQ(got, (std::vector<Received>{{0, good}}));
        return;
    }
    // After a cut at 1 nothing is received and the list is empty; after 4 or 14 a joined body may
    // come out, but it must carry status 1.
    for (const Received& r : got)
        EXPECT_EQ(r.status, 1u) << r;
}

// The range leaves out its end, so the cuts run from 0 to 14 bytes of the 15-byte frame.
INSTANTIATE_TEST_SUITE_P(Prefixes, CutLadder, ::testing::Range<size_t>(0, 15));

TEST_F(SerialDriverTest, FrameSplitBetweenTwoCollectionsArrivesWhole)
{
    Open(false);
    // Framing is attached without the CRC layer, so nothing is appended and nodes of exactly 6000
    // bytes suffice.
    ASSERT_TRUE(FramingAttach());
    Bytes a = Pattern(6000, 3), b = Pattern(6000, 4);
    // Puts a DLE at 62 places in each message. With doubling and the four marker bytes a frame
    // takes at least 6066 bytes, so two of them exceed the 10000 of one collection.
    for (size_t i = 0; i < a.size(); i += 97)
        a[i] = b[i] = 0x10;
    Node na(6000, a), nb(6000, b);
    const LinkCounters before = LinkCountersRead();
    Locked([&](LinkObject* link) {
        link->ops.TxSubmit(link, &na.node, 6000);
        link->ops.TxSubmit(link, &nb.node, 6000);
    });
    const Bytes wire = Concat({Stuffed(a), Stuffed(b)});
    ASSERT_GT(wire.size(), 10000u);
    EXPECT_EQ(m_pty.Read(wire.size()), wire);
    // The border between the two collections falls inside a frame, so the framing layer must
    // resume there without repeating or losing a byte.
    EXPECT_EQ(LinkCountersRead().collections - before.collections, 2u);
}

} // namespace
} // namespace serialtest

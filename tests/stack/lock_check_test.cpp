// The lock promises are checked: a slot documented as locked, entered without the lock, and a
// hook or service documented as unlocked, entered with it, end the program and name the place.
#include "dispatch/incoming.h"
#include "stack/core.h"
#include "stack/framing.h"
#include "stack/link.h"
#include "stack/lock_check.h"
#include "stack/msg.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class LockCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kLockChecks)
            GTEST_SKIP() << "built without BRISKO_LOCK_CHECKS";
        // SetUp runs before each test, but the core is started just once per process.
        static std::once_flag once;
        std::call_once(once, [] { CoreStartManualTick(); });
        // This style runs the test again in a new process up to the death statement, so that
        // process starts its own core and takes its own locks, and the parent's state stays
        // untouched.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(LockCheckTest, PromisesHoldOrEndTheProgram)
{
    AssertUnlocked();
    {
        // Held only to the closing brace, because the last check needs the lock free again.
        CoreSection s;
        AssertLocked();
        EXPECT_DEATH(AssertUnlocked(), "lock promise broken: the global lock free expected");
    }
    EXPECT_DEATH(AssertLocked(), "lock promise broken: the global lock held expected");
}

TEST_F(LockCheckTest, ReceiverEnteredWithoutTheLockEndsTheProgram)
{
    {
        CoreSection s;
        LinkClear(TheLink());
        LinkAttach(TheLink());
    }
    ASSERT_TRUE(FramingAttach());
    LinkObject* link = TheLink();
    {
        CoreSection s;
        // With the lock held the same slot returns, so the deaths below come from the missing lock
        // alone.
        link->ops.RxByte(link, DLE);
    }
    EXPECT_DEATH(link->ops.RxByte(link, SOH), "FramingRxByte");
    EXPECT_DEATH(link->ops.TxNextByte(link), "FramingTxNextByte");
    // The link outlives the test, so it is cleared and attached again, under the lock.
    CoreSection s;
    LinkClear(link);
    LinkAttach(link);
}

TEST_F(LockCheckTest, ServiceAndHooksEnteredWithTheLockEndTheProgram)
{
    // Stays held to the end of the test, covering all three calls.
    CoreSection s;
    EXPECT_DEATH(MsgService(TheMsgLayer()), "MsgService");
    const uint8_t value[kMsgMaxValueBytes] = {};
    EXPECT_DEATH(IncomingDispatchHooks().value(TheMsgLayer(), 9, value), "OnVarValue");
    EXPECT_DEATH(IncomingDispatchHooks().failure(TheMsgLayer(), nullptr), "OnLinkFailure");
}

} // namespace

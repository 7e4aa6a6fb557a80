// The transports' pool of connection records: a tag made for one connection
// never reaches another in the same slot.
#include <gtest/gtest.h>

#include <set>

#include "channel/connection_listener.h"

namespace {

struct record {
    uint32_t generation = 0;
    bool in_use = false;
    int payload = 0;
};

TEST(SlotPool, ATagOutlivesItsConnectionWithoutReachingTheNext) {
    slot_pool<record> pool;
    open_slot_pool(pool, 3);
    record* taken[3];
    std::set<uint64_t> tags;
    for (record*& r : taken) {
        r = take_slot(pool);
        ASSERT_NE(r, nullptr);
        r->payload = 7;
        tags.insert(slot_tag(pool, *r));
    }
    EXPECT_EQ(tags.size(), 3u);
    EXPECT_TRUE(slot_pool_full(pool));
    EXPECT_EQ(take_slot(pool), nullptr);

    const uint64_t old_tag = slot_tag(pool, *taken[1]);
    EXPECT_EQ(slot_of_tag(pool, old_tag), taken[1]);
    release_slot(pool, *taken[1]);
    EXPECT_EQ(slot_of_tag(pool, old_tag), nullptr) << "a released slot";
    record* again = take_slot(pool);
    ASSERT_EQ(again, taken[1]) << "the slot comes back";
    EXPECT_EQ(again->payload, 0) << "as a fresh record";
    EXPECT_EQ(slot_of_tag(pool, old_tag), nullptr) << "the old connection's tag reaches the new one";
    EXPECT_EQ(slot_of_tag(pool, slot_tag(pool, *again)), again);
    // Tags of other slots, and of slots past the end, stay as they were.
    EXPECT_EQ(slot_of_tag(pool, slot_tag(pool, *taken[0])), taken[0]);
    EXPECT_EQ(slot_of_tag(pool, uint64_t(3)), nullptr);
}

}  // namespace

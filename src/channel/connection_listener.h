// What the transports share in taking connections: the accept loop over
// their listening sockets, with its pause when descriptors or memory run out
// and the balancers' connections sent through the PROXY gate, and the fixed
// pool of connection records whose event-loop tags carry a
// generation.
#pragma once
#include <cstdint>
#include <vector>

#include "channel/peer_address.h"

// With no descriptor or memory left for a new connection, the listeners rest
// this long, the clients waiting in the backlog, instead of waking the loop
// for ever.
inline constexpr int64_t ACCEPT_PAUSE_MS = 250;
// Transports with listeners of their own, at most.
inline constexpr int MAX_ACCEPT_LOOPS = 4;

struct accept_settings {
    // Connections taken, at most, each time a listener wakes the loop: a crowd
    // arriving at once is let in within a few turns, while the connections
    // already there are served in between.
    int accepts_per_wake = 64;
    // Takes over an accepted descriptor (non-blocking, close-on-exec) and
    // the client's address; from a balancer, once its PROXY header named
    // the client (proxy_gate.h).
    void (*take)(int fd, const peer_address& client) = nullptr;
    // When no descriptor is left, a descriptor kept spare makes room to say
    // this line to one waiting client and close it. Null: the clients wait
    // in the backlog.
    const char* no_descriptor_line = nullptr;
    // Called for each client refused so; may be null.
    void (*refused)() = nullptr;
};

// Watches the listening sockets (already bound) in the event loop; false
// when it would not take them, or MAX_ACCEPT_LOOPS are open.
bool open_accept_loop(const std::vector<int>& listeners, const accept_settings& settings);
// While the channel hands its listeners to its next program, no loop takes
// a connection: the clients wait in the backlog for whichever takes them.
void hold_accepting(bool hold);

// Connection records in a fixed number of slots, told apart in the event
// loop's tags by a generation that every release counts up, so that an
// event still pending for a closed connection never reaches the next one in
// its slot. A Record has `uint32_t generation` and `bool in_use`, and starts
// from Record{}.
template <typename Record>
struct slot_pool {
    std::vector<Record> slots;
    std::vector<uint32_t> free_slots;  // the lowest index is taken first
};

// The generation's part of a tag, beside the slot's index.
inline constexpr uint32_t SLOT_GENERATION_MASK = 0xffffff;

template <typename Record>
void open_slot_pool(slot_pool<Record>& pool, uint32_t count) {
    pool.slots.assign(count, Record{});
    pool.free_slots.clear();
    pool.free_slots.reserve(count);
    for (uint32_t i = count; i > 0; --i) pool.free_slots.push_back(i - 1);
}

template <typename Record>
bool slot_pool_full(const slot_pool<Record>& pool) {
    return pool.free_slots.empty();
}

// A fresh record in use, or null when every slot is taken.
template <typename Record>
Record* take_slot(slot_pool<Record>& pool) {
    if (pool.free_slots.empty()) return nullptr;
    Record& r = pool.slots[pool.free_slots.back()];
    pool.free_slots.pop_back();
    const uint32_t generation = r.generation;
    r = Record{};
    r.generation = generation;
    r.in_use = true;
    return &r;
}

template <typename Record>
uint32_t slot_index(const slot_pool<Record>& pool, const Record& r) {
    return uint32_t(&r - pool.slots.data());
}

// The record is emptied; its next use has a new generation.
template <typename Record>
void release_slot(slot_pool<Record>& pool, Record& r) {
    const uint32_t generation = r.generation + 1;
    r = Record{};
    r.generation = generation;
    pool.free_slots.push_back(slot_index(pool, r));
}

template <typename Record>
uint64_t slot_tag(const slot_pool<Record>& pool, const Record& r) {
    return uint64_t(r.generation & SLOT_GENERATION_MASK) << 32 | slot_index(pool, r);
}

// The record a tag was made for; null when it has been released since.
template <typename Record>
Record* slot_of_tag(slot_pool<Record>& pool, uint64_t tag) {
    const uint32_t index = uint32_t(tag);
    if (index >= pool.slots.size()) return nullptr;
    Record& r = pool.slots[index];
    if (!r.in_use || (r.generation & SLOT_GENERATION_MASK) != uint32_t(tag >> 32)) return nullptr;
    return &r;
}

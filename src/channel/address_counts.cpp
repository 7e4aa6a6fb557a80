/*
 * Counts viewers per address in an open-addressed hash table, where a count of zero, not the
 * stored address, marks a place as empty. Lookups go through place_of, which gives either the
 * address's own entry or the empty place where it would go, so reading and adding need no separate
 * case for a new address. open_address_counts must run first, since until then there is no place
 * to look at.
 */
#include "channel/address_counts.h"

#include <cstring>
#include <vector>

namespace {

struct address_count {
    peer_address address;
    uint32_t count = 0;  // 0: an empty place
};

// Open addressing with linear probing; at most half full, since there are
// never more addresses than viewers.
std::vector<address_count> table;
size_t mask = 0;

size_t home_of(const peer_address& address) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : address.bytes) hash = (hash ^ byte) * 1099511628211ull;
    return size_t(hash) & mask;
}

bool same(const peer_address& a, const peer_address& b) { return std::memcmp(a.bytes.data(), b.bytes.data(), 16) == 0; }

size_t place_of(const peer_address& address) {
    size_t place = home_of(address);
    while (table[place].count != 0 && !same(table[place].address, address)) place = (place + 1) & mask;
    return place;
}

}  // namespace

void open_address_counts(uint32_t max_viewers) {
    // For 10 viewers the loop needs at least 22 places and stops at 32. A power of two lets mask
    // wrap an index.
    size_t size = 16;
    while (size < 2 * size_t(max_viewers) + 2) size *= 2;
    table.assign(size, {});
    mask = size - 1;
}

uint32_t viewers_from(const peer_address& address) { return table[place_of(address)].count; }

void count_viewer_from(const peer_address& address) {
    address_count& entry = table[place_of(address)];
    entry.address = address;
    ++entry.count;
}

void uncount_viewer_from(const peer_address& address) {
    size_t place = place_of(address);
    if (table[place].count == 0) return;
    if (--table[place].count != 0) return;
    // Shift later entries of the same probe run back, so no search stops early.
    for (size_t next = (place + 1) & mask; table[next].count != 0; next = (next + 1) & mask) {
        const size_t home = home_of(table[next].address);
        // An entry may fill the hole only if its search passes there. With the hole at 5 and the
        // entry at 7, home 4 moves back and home 6 stays. The second case is a run that wraps past
        // the table's end.
        const bool movable = place <= next ? (home <= place || home > next) : (home <= place && home > next);
        if (movable) {
            table[place] = table[next];
            table[next].count = 0;
            place = next;
        }
    }
}

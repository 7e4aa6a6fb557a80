// How many viewers each address has, for the per-address limit: a table of
// fixed size, made once for the most viewers there can be.
#pragma once
#include <cstdint>

#include "channel/peer_address.h"

void open_address_counts(uint32_t max_viewers);
uint32_t viewers_from(const peer_address& address);
void count_viewer_from(const peer_address& address);
void uncount_viewer_from(const peer_address& address);

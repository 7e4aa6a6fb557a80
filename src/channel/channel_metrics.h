// What an operator's monitoring reads from the --http listener: /metrics
// in the Prometheus text format (version 0.0.4), the counts of the viewers,
// the sound's listeners, the transports, the balancers' gate and the web
// server, and how late the
// pictures went out; and /healthz, 200 on the air and 503 while draining,
// for a balancer's HTTP check.
#pragma once
#include <cstdint>

struct listener_numbers {
    uint32_t telnet = 0, ssh = 0, http = 0;
};

// Adds the two pages to the web server's table; false when it is full.
bool add_metrics_pages(const listener_numbers& listeners);
// A picture went out to every viewer of an event loop this long after its
// time; from any loop's thread (each loop counts its own).
void record_picture_lateness(int64_t nanoseconds);
void set_metrics_draining(bool draining);

// The histogram's upper bounds, in seconds (a picture is due every 23 ms
// or so; one later than a second is far behind).
inline constexpr double LATENESS_BUCKETS_SECONDS[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1.0,  2.5};

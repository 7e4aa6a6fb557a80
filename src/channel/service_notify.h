// Telling the service manager how the channel is (systemd's notify
// protocol: one datagram of NAME=value lines to the socket named in
// $NOTIFY_SOCKET, which may be in the abstract namespace, "@name"), and
// the watchdog's keep-alive when the manager asks for one ($WATCHDOG_USEC).
// Without $NOTIFY_SOCKET every call does nothing.
#pragma once
#include <cstdint>

// Reads the environment once, at start-up.
void open_service_notify();
// "READY=1", "STOPPING=1", "MAINPID=123\nREADY=1"...; false when it could not be sent.
bool notify_service(const char* state);
// Sends WATCHDOG=1 when half the manager's interval has passed since the
// last; run from the event loop's housekeeping, so a stuck loop stops it.
void service_watchdog(int64_t now_ms);

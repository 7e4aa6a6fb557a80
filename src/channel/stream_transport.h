// A connection that carries an endless stream (the sound) once its
// carrier (an HTTP reply's head, an ssh exec) is set up: how the stream's
// owner writes to it, whatever carries it.
#pragma once
#include <cstddef>

struct stream_transport {
    void* context = nullptr;
    // Bytes the connection would take now without blocking, at least.
    size_t (*room)(void* context) = nullptr;
    // Takes up to length bytes and returns how many it took (0 when full;
    // the carrier then reports when there is room again); -1 when broken.
    ptrdiff_t (*send)(void* context, const char* bytes, size_t length) = nullptr;
    // After the last bytes: the carrier closes its connection.
    void (*close)(void* context) = nullptr;
};

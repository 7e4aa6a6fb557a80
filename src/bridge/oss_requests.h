// The OSS requests and formats the bridge's device knows, numbered as the
// OSS programming interface documents them: requests of type 'P', the
// request's number and the size of its argument in the usual ioctl
// encoding.
#pragma once
#include <sys/ioctl.h>

#include <cstdint>

struct oss_buffer_info {
    int32_t fragments;   // whole fragments that can be written without blocking
    int32_t fragstotal;  // fragments granted
    int32_t fragsize;    // bytes in a fragment
    int32_t bytes;       // bytes that can be written without blocking
};

inline constexpr unsigned OSS_REQUEST_TYPE = 'P';

inline constexpr unsigned long OSS_RESET = _IO('P', 0);
inline constexpr unsigned long OSS_SYNC = _IO('P', 1);
inline constexpr unsigned long OSS_SPEED = _IOWR('P', 2, int);
inline constexpr unsigned long OSS_STEREO = _IOWR('P', 3, int);
inline constexpr unsigned long OSS_GETBLKSIZE = _IOWR('P', 4, int);
inline constexpr unsigned long OSS_SETFMT = _IOWR('P', 5, int);
inline constexpr unsigned long OSS_CHANNELS = _IOWR('P', 6, int);
inline constexpr unsigned long OSS_POST = _IO('P', 8);
inline constexpr unsigned long OSS_SETFRAGMENT = _IOWR('P', 10, int);
inline constexpr unsigned long OSS_GETFMTS = _IOR('P', 11, int);
inline constexpr unsigned long OSS_GETOSPACE = _IOR('P', 12, oss_buffer_info);
inline constexpr unsigned long OSS_GETISPACE = _IOR('P', 13, oss_buffer_info);
inline constexpr unsigned long OSS_NONBLOCK = _IO('P', 14);
inline constexpr unsigned long OSS_GETODELAY = _IOR('P', 23, int);

inline constexpr int OSS_FORMAT_QUERY = 0x00000000;
inline constexpr int OSS_FORMAT_U8 = 0x00000008;
inline constexpr int OSS_FORMAT_S16_LE = 0x00000010;

// The type byte of a request in the ioctl encoding: 'P' for the device's own.
inline constexpr unsigned request_type(unsigned long request) { return unsigned(_IOC_TYPE(request)); }

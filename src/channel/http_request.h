// One HTTP/1.1 request as the channel's small web server reads it: the
// request line and the headers only (GET and HEAD carry no body), from a
// buffer of fixed size, so neither a long line nor many headers can grow it.
#pragma once
#include <cstddef>
#include <string_view>

// The most a request's line and headers may take, and the most header lines.
inline constexpr size_t HTTP_MAX_REQUEST_BYTES = 8192;
inline constexpr int HTTP_MAX_HEADERS = 64;

enum class http_method { get, head };

enum class http_parse {
    incomplete,       // no blank line yet: read more
    complete,         // method and path are set
    bad_request,      // 400
    too_large,        // 431: the headers exceed the limits
    not_allowed,      // 405: a method other than GET and HEAD
    version_unknown,  // 505
};

struct http_request {
    http_method method = http_method::get;
    std::string_view path;   // the target without its query, within the bytes given
};

// Reads the request at the start of bytes (all that came so far, at most
// HTTP_MAX_REQUEST_BYTES of it). A request that has no blank line within
// the limit is too large.
http_parse parse_http_request(std::string_view bytes, http_request& request);

// The reason phrase of a status the server sends.
std::string_view http_reason(int status);

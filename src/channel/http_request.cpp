/*
 * Parses a request in one pass over the bytes collected so far, keeping nothing between calls, so
 * the caller passes the whole buffer again after each read. It first looks for the blank line that
 * ends the head, then checks the request line, then each header line, and only then the method.
 * Header values are checked for form and dropped; only the method and path come out.
 */
#include "channel/http_request.h"

namespace {

constexpr std::string_view HEADERS_END = "\r\n\r\n";

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' ||
           c == '+' || c == '^' || c == '`' || c == '|' || c == '~';
}

// A header line "Name: value", or obsolete line folding (refused, as the
// standard allows, rather than guessed at).
bool header_line_valid(std::string_view line) {
    const size_t colon = line.find(':');
    // An empty name and a line without a colon both fail. A folded line that does hold a colon
    // fails below, as its leading blank is no token character.
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!is_token_char(line[i])) return false;
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and be refused
    // as control characters.
    for (char c : line.substr(colon + 1))
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

http_parse parse_http_request(std::string_view bytes, http_request& request) {
    // Clients may send empty lines before a request.
    while (bytes.substr(0, 2) == "\r\n") bytes.remove_prefix(2);
    const size_t end = bytes.find(HEADERS_END);
    if (end == std::string_view::npos || end + HEADERS_END.size() > HTTP_MAX_REQUEST_BYTES) {
        const size_t line_end = bytes.find("\r\n");
        // Lines ended by a bare newline would never show the blank line looked for, so they are
        // refused now instead of waiting for more.
        if (line_end == std::string_view::npos && bytes.find('\n') != std::string_view::npos)
            return http_parse::bad_request;
        return bytes.size() >= HTTP_MAX_REQUEST_BYTES ? http_parse::too_large : http_parse::incomplete;
    }
    // The last header keeps its line end, so the search in the header loop always finds one. "GET
    // / HTTP/1.1" with no headers has end 14 and a head of 16 bytes; the loop would start at 16
    // and does not run.
    const std::string_view head = bytes.substr(0, end + 2);
    const size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);

    const size_t first_space = line.find(' ');
    const size_t second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    // Exactly two spaces are allowed: a third would leave it unclear where the target ends.
    if (second_space == std::string_view::npos || line.find(' ', second_space + 1) != std::string_view::npos)
        return http_parse::bad_request;
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const std::string_view version = line.substr(second_space + 1);
    for (char c : method)
        if (!is_token_char(c)) return http_parse::bad_request;
    if (method.empty() || target.empty() || target[0] != '/') return http_parse::bad_request;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return http_parse::bad_request;
    // The form comes before the number: "HTTP/2.0" is well formed and gets version_unknown, while
    // "HTTP/1" is a bad request.
    if (version.substr(0, 5) != "HTTP/" || version.size() != 8 || version[6] != '.') return http_parse::bad_request;
    if (version[5] != '1') return http_parse::version_unknown;

    int headers = 0;
    for (size_t at = line_end + 2; at < head.size();) {
        const size_t next = head.find("\r\n", at);
        if (++headers > HTTP_MAX_HEADERS) return http_parse::too_large;
        if (!header_line_valid(head.substr(at, next - at))) return http_parse::bad_request;
        at = next + 2;
    }

    // Judged last, so a POST with a malformed header is a bad request, not not_allowed. Methods
    // are case-sensitive: "get" is refused.
    if (method == "GET")
        request.method = http_method::get;
    else if (method == "HEAD")
        request.method = http_method::head;
    else
        return http_parse::not_allowed;
    // "/a?b=1" gives "/a"; without a question mark find returns npos and the whole target stays.
    request.path = target.substr(0, target.find('?'));
    return http_parse::complete;
}

std::string_view http_reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

// The telnet protocol as a viewer's connection needs it: what the channel
// asks for at the start (it echoes nothing and sends characters at once;
// the client should tell its window size), and a small state machine for
// what the client sends. Its state is a few bytes whatever comes in: a
// subnegotiation keeps at most the four bytes of a window size.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t TELNET_IAC = 255, TELNET_DONT = 254, TELNET_DO = 253, TELNET_WONT = 252,
                         TELNET_WILL = 251, TELNET_SB = 250, TELNET_IP = 244, TELNET_SE = 240;
inline constexpr uint8_t TELNET_ECHO = 1, TELNET_SGA = 3, TELNET_NAWS = 31;

// IAC WILL ECHO, IAC WILL SGA, IAC DO NAWS.
inline constexpr unsigned char TELNET_OPENING[] = {TELNET_IAC, TELNET_WILL, TELNET_ECHO, TELNET_IAC, TELNET_WILL,
                                                   TELNET_SGA, TELNET_IAC, TELNET_DO,   TELNET_NAWS};

// The most bytes read_telnet takes at once.
inline constexpr size_t TELNET_CHUNK_BYTES = 512;

struct telnet_parser {
    enum class state : uint8_t { data, command, option, subnegotiation, subnegotiation_command };
    state at = state::data;
    uint8_t verb = 0;
    uint8_t subnegotiation_option = 0;
    uint8_t subnegotiation_length = 0;  // counts to 5 at most: more than a window size is not one
    std::array<uint8_t, 4> subnegotiation_bytes{};
    // Options the client asked about that the channel refused: each is
    // answered once, so no client can make it talk without end.
    std::array<uint64_t, 8> refused{};  // WILL, then DO
};

// What one chunk of the client's bytes said.
struct telnet_input {
    std::array<unsigned char, TELNET_CHUNK_BYTES> keys{};
    size_t key_count = 0;
    // Answers to send back; each needs at least as many bytes in as it has out.
    std::array<unsigned char, TELNET_CHUNK_BYTES> replies{};
    size_t reply_length = 0;
    bool window_told = false;
    int columns = 0, rows = 0;
    bool window_refused = false;  // WONT NAWS: no size will come
    bool interrupt = false;       // IAC IP
};

// length at most TELNET_CHUNK_BYTES.
void read_telnet(telnet_parser& parser, const unsigned char* bytes, size_t length, telnet_input& input);

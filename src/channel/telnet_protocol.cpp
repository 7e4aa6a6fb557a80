/*
 * Sorts a client's bytes into keys, a window size, an interrupt and refusals to send back, one
 * byte at a time. read_telnet keeps its place in telnet_parser, so a command cut between two
 * chunks goes on in the next; what one chunk said goes to telnet_input, which the caller passes in
 * empty. Option requests pass through negotiate, and a window size through
 * keep_subnegotiation_byte and end_subnegotiation.
 */
#include "channel/telnet_protocol.h"

namespace {

void reply(telnet_input& input, uint8_t verb, uint8_t option) {
    // An answer goes in whole or not at all, since a cut one would make the client take the next
    // bytes sent as its missing part.
    if (input.reply_length + 3 > input.replies.size()) return;
    input.replies[input.reply_length++] = TELNET_IAC;
    input.replies[input.reply_length++] = verb;
    input.replies[input.reply_length++] = option;
}

// Marks the refusal and tells whether it was marked already. Option 24 is bit 24 of word 0 for
// WILL; for DO it is bit 280, so bit 24 of word 4.
bool refused_before(telnet_parser& parser, uint8_t verb, uint8_t option) {
    // WILL and DO are refused separately: the client may offer one and ask the other.
    const unsigned bit = unsigned(option) + (verb == TELNET_DO ? 256 : 0);
    uint64_t& word = parser.refused[bit / 64];
    const uint64_t mask = uint64_t(1) << (bit % 64);
    const bool before = (word & mask) != 0;
    word |= mask;
    return before;
}

// A DONT, or a WONT for anything but the window size, changes nothing and gets no answer.
void negotiate(telnet_parser& parser, uint8_t option, telnet_input& input) {
    const uint8_t verb = parser.verb;
    if (verb == TELNET_WILL) {
        if (option == TELNET_NAWS) return;  // asked for; the size follows
        if (!refused_before(parser, verb, option)) reply(input, TELNET_DONT, option);
    } else if (verb == TELNET_DO) {
        if (option == TELNET_ECHO || option == TELNET_SGA) return;  // offered already
        if (!refused_before(parser, verb, option)) reply(input, TELNET_WONT, option);
    } else if (verb == TELNET_WONT && option == TELNET_NAWS) {
        input.window_refused = true;
    }
}

void end_subnegotiation(telnet_parser& parser, telnet_input& input) {
    // A length of 5 stands for anything longer, so only exactly four bytes count. The bytes 1, 44,
    // 0, 50 give 300 columns (1 * 256 + 44) and 50 rows.
    if (parser.subnegotiation_option == TELNET_NAWS && parser.subnegotiation_length == 4) {
        const auto& b = parser.subnegotiation_bytes;
        input.window_told = true;
        input.columns = b[0] << 8 | b[1];
        input.rows = b[2] << 8 | b[3];
    }
}

void keep_subnegotiation_byte(telnet_parser& parser, uint8_t byte) {
    if (parser.subnegotiation_length < 4) parser.subnegotiation_bytes[parser.subnegotiation_length] = byte;
    if (parser.subnegotiation_length < 5) ++parser.subnegotiation_length;
}

}  // namespace

void read_telnet(telnet_parser& parser, const unsigned char* bytes, size_t length, telnet_input& input) {
    using state = telnet_parser::state;
    for (size_t i = 0; i < length && i < TELNET_CHUNK_BYTES; ++i) {
        const uint8_t byte = bytes[i];
        switch (parser.at) {
        case state::data:
            if (byte == TELNET_IAC)
                parser.at = state::command;
            else if (input.key_count < input.keys.size())
                input.keys[input.key_count++] = byte;
            break;
        case state::command:
            // A command that sets no other state below ends with this byte, known or not.
            parser.at = state::data;
            if (byte == TELNET_IAC) {
                if (input.key_count < input.keys.size()) input.keys[input.key_count++] = byte;
            } else if (byte >= TELNET_WILL) {
                parser.verb = byte;
                parser.at = state::option;
            } else if (byte == TELNET_SB) {
                parser.at = state::subnegotiation;
                parser.subnegotiation_length = 0;
                parser.subnegotiation_option = 0;
                parser.verb = 0;  // the option byte comes first
            } else if (byte == TELNET_IP) {
                input.interrupt = true;
            }
            break;
        case state::option:
            parser.at = state::data;
            negotiate(parser, byte, input);
            break;
        case state::subnegotiation:
            if (byte == TELNET_IAC) {
                parser.at = state::subnegotiation_command;
            } else if (parser.verb == 0) {
                // While verb is 0 the option byte is still to come; setting TELNET_SB sends the
                // later bytes to the window size.
                parser.subnegotiation_option = byte;
                parser.verb = TELNET_SB;
            } else {
                keep_subnegotiation_byte(parser, byte);
            }
            break;
        case state::subnegotiation_command:
            if (byte == TELNET_IAC) {  // a doubled 255 inside
                parser.at = state::subnegotiation;
                if (parser.verb == 0) {
                    parser.subnegotiation_option = byte;
                    parser.verb = TELNET_SB;
                } else {
                    keep_subnegotiation_byte(parser, byte);
                }
            } else {
                // IAC SE, or anything else that cannot stand inside: the subnegotiation is over.
                parser.at = state::data;
                // Only SE lets the size count; after any other byte what was gathered is ignored.
                if (byte == TELNET_SE) end_subnegotiation(parser, input);
            }
            break;
        }
    }
}

// Turns the measured word spans (assets/word_spans.tsv) into the C++ tables
// that assets/word_spans.h declares. Lines starting with '#' and empty lines
// are comments; then a header line, then rows "TABLE<TAB>ROW<TAB>START<TAB>LENGTH"
// with each table's rows in order and complete. Any other input is an error
// that names the line, so a bad table stops the build.
//
//   word-span-table INPUT.tsv OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assets/word_spans.h"

namespace {

// One output table while it is being filled. The number of rows collected so far is also the next
// row number the input must give.
struct span_table {
    const char* name;
    size_t size;
    std::vector<word_span> rows;
};

// Compared with the whole line, so extra spaces or a trailing carriage return make the header
// fail.
constexpr char HEADER[] = "table\trow\tstart\tlength";

// Returns the exit status, so main can report an error and stop in one statement.
int fail(const std::string& where, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), why.c_str());
    return 1;
}

// A decimal number that fits a non-negative int32, and nothing else.
bool parse_count(const std::string& text, int32_t* value) {
    // INT32_MAX has ten digits, and any ten digits fit the int64 sum, so the loop cannot overflow.
    // Leading zeros count towards the limit.
    if (text.empty() || text.size() > 10) return false;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // 2147483648 is refused here; on every failure the caller's value is left untouched.
    if (result > INT32_MAX) return false;
    *value = int32_t(result);
    return true;
}

// Keeps empty fields, so the caller's check for four fields sees each tab in the line.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline yields nothing after a final tab. Without this, a row with four fields and a stray
    // tab at its end would pass as four fields instead of five.
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.tsv OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    // Sizes come from the arrays declared in the header, so changing a declaration changes how
    // many rows the input must have. The order here is the order of output.
    span_table tables[] = {
        {"VERSE_SLOTS", std::size(VERSE_SLOTS), {}},
        {"UNIT_WORDS", std::size(UNIT_WORDS), {}},
        {"TEN_WORDS", std::size(TEN_WORDS), {}},
        {"TEEN_WORDS", std::size(TEEN_WORDS), {}},
    };

    std::ifstream in(input);
    if (!in) return fail(input, "cannot be read");
    bool seen_header = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = input + ":" + std::to_string(number);
        // Skipped lines still advance the line number, so errors point at the real line of the
        // input.
        if (line.empty() || line[0] == '#') continue;
        if (!seen_header) {
            if (line != HEADER) return fail(where, "expected the header 'table<TAB>row<TAB>start<TAB>length'");
            seen_header = true;
            continue;
        }
        const std::vector<std::string> fields = split_tabs(line);
        int32_t row = 0;
        word_span span{};
        if (fields.size() != 4 || !parse_count(fields[1], &row) || !parse_count(fields[2], &span.start) ||
            !parse_count(fields[3], &span.length))
            return fail(where, "malformed row '" + line + "'");
        span_table* table = nullptr;
        for (span_table& candidate : tables)
            if (fields[0] == candidate.name) table = &candidate;
        if (table == nullptr) return fail(where, "unknown table '" + fields[0] + "'");
        // Rejects gaps, repeats and swapped rows at once: after rows 0 and 1 only row 2 is
        // accepted. Each table counts separately, so rows of different tables may be interleaved.
        if (size_t(row) != table->rows.size())
            return fail(where, fields[0] + " row " + fields[1] + " out of order (expected " +
                                   std::to_string(table->rows.size()) + ")");
        // Reached by a row that is in order but one past the end, such as row 4 of a table of 4.
        if (table->rows.size() == table->size)
            return fail(where, fields[0] + " has more than " + std::to_string(table->size) + " rows");
        table->rows.push_back(span);
    }
    if (!seen_header) return fail(input, "no header line");

    // The text is built completely before the output is opened, so bad input leaves an existing
    // output file as it was.
    std::string out = "// Generated from assets/word_spans.tsv by word-span-table.\n#include \"assets/word_spans.h\"\n\n";
    for (const span_table& table : tables) {
        // Extra rows were refused above, so a mismatch here means that rows are missing.
        if (table.rows.size() != table.size)
            return fail(input, std::string(table.name) + " has " + std::to_string(table.rows.size()) +
                                   " rows, needs " + std::to_string(table.size));
        out += "const word_span " + std::string(table.name) + "[" + std::to_string(table.size) + "] = {\n";
        for (const word_span& span : table.rows)
            out += "    {" + std::to_string(span.start) + ", " + std::to_string(span.length) + "},\n";
        out += "};\n\n";
    }

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    // Closing flushes the buffered text, so the check that follows also catches a write that fails
    // only at the end.
    file.close();
    if (!file) return fail(argv[2], "cannot be written");
    return 0;
}

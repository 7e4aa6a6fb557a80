// A word for sh -c: single-quoted, its own single quotes closed, escaped and
// reopened, so any text reaches the program as it is.
#pragma once
#include <string>

inline std::string shell_quoted(const std::string& text) {
    std::string out(1, '\'');
    for (char c : text) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

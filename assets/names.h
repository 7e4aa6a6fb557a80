// The name on the card of each pattern's second half, one row per pattern.
#pragma once
#include <array>
#include <cstddef>

inline constexpr int NAME_ROWS = 100;
inline constexpr int NAME_BYTES = 15;  // a 15-character name fills its row, no NUL

using name_row = std::array<char, NAME_BYTES>;

// Not constexpr: reaching it while building the table stops the compile.
void name_is_too_long();

// Copies each name into its row and pads the rest of the row with NULs.
template <std::size_t... N>
consteval std::array<name_row, sizeof...(N)> name_rows(const char (&... names)[N]) {
    std::array<name_row, sizeof...(N)> rows{};
    std::size_t at = 0;
    auto append = [&](const char* name, std::size_t length) {
        if (length > std::size_t(NAME_BYTES)) name_is_too_long();
        for (std::size_t j = 0; j < length; ++j) rows[at][j] = name[j];
        ++at;
    };
    (append(names, N - 1), ...);
    return rows;
}

inline constexpr std::array<name_row, NAME_ROWS> name_table = name_rows(
    "Anna", "Ben", "Clara", "David", "Emma", "Felix", "Greta", "Hugo", "Ida", "Jonas",
    "Karla", "Leo", "Mia", "Noah", "Olga", "Paul", "Quinn", "Rosa", "Sam", "Tilda",
    "Ulla", "Viktor", "Wanda", "Xaver", "Yara", "Zeno", "Amelie", "Bruno", "Carla", "Dario",
    "Elsa", "Finn", "Gina", "Henrik", "Ines", "Jakob", "Kira", "Lars", "Mona", "Nils",
    "Oskar", "Pia", "Rudi", "Sina", "Theo", "Uma", "Vera", "Willi", "Yvonne", "Zoe",
    "Alma", "Bodo", "Cilly", "Dieter", "Edda", "Fritz", "Gustav", "Hanna", "Ivo", "Jule",
    "Kalle", "Lotte", "Malte", "Nora", "Otto", "Petra", "Ralf", "Selma", "Timo", "Ute",
    "Vincent", "Wilma", "Anton", "Berta", "Conny", "Doris", "Egon", "Frieda", "Gerd", "Heidi",
    "Bartholomew-Joe", "Lucky7", "Ilse", "Jannik", "Klaus", "Lene", "Moritz", "Nele", "Ole", "Paula",
    "Rike", "Sven", "Tabea", "Uwe", "Vroni", "Walter", "Xenia", "Yannick", "Zora", "Marta");

// 37-column boxes copied opaque onto the picture, rows back to back.
#pragma once
#include <string_view>

inline constexpr int BOX_WIDTH = 37;
inline constexpr int BOX_LEFT = 7;
inline constexpr int MESSAGE_BOX_ROWS = 8;
inline constexpr int CARD_BOX_ROWS = 3;

inline constexpr char message_box[BOX_WIDTH * MESSAGE_BOX_ROWS + 1] =
    "+-----------------------------------+"
    "| this WILL annoy you. The music is |"
    "|  randomly generated and the ascii |"
    "|  100% real. Names have not been   |"
    "|    changed, nobody is innocent.   |"
    "|         This @tolvo entry         |"
    "|      WILL NOW GIVE YOU RADA       |"
    "+-----------------------------------+";
static_assert(std::string_view(message_box).size() == BOX_WIDTH * MESSAGE_BOX_ROWS, "a message row is short");

// The empty frame of the name card; the name is written into its middle row.
inline constexpr char card_box[BOX_WIDTH * CARD_BOX_ROWS + 1] =
    "+-----------------------------------+"
    "|                                   |"
    "+-----------------------------------+";
static_assert(std::string_view(card_box).size() == BOX_WIDTH * CARD_BOX_ROWS, "a card row is short");

#include "picture/scene.h"

int32_t frame_counter = 0;
int32_t crates_offset = 0;

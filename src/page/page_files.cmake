# The page's HTML, style and script become byte arrays in a C++ source at
# configure time, as the clips do (assets/assets.cmake); each file is a
# configure dependency, so an edited page is in the next build.
# The page's scripts, in the order index.html loads them.
set(beertv_page_scripts beertv-view.js beertv-screens.js beertv-captions.js beertv-clock.js beertv-recorded.js
  beertv-live.js
  beertv-player.js)
set_property(GLOBAL PROPERTY beertv_page_scripts ${beertv_page_scripts})
set(beertv_page_names index.html beertv-player.css ${beertv_page_scripts})
set(beertv_page_generated ${CMAKE_BINARY_DIR}/generated/page/web_page_files.cpp)
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 page_sixteen_bytes)
set(page_arrays "")
set(page_table "")
set(page_index 0)
foreach(name IN LISTS beertv_page_names)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/player/${name})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "missing page file ${path}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(SIZE ${path} byte_count)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${page_sixteen_bytes})" "\\1\n" bytes "${bytes}")
  string(APPEND page_arrays "const unsigned char page_file_${page_index}[${byte_count}] = {\n${bytes}\n};\n\n")
  string(APPEND page_table "    {\"${name}\", page_file_${page_index}, ${byte_count}},\n")
  math(EXPR page_index "${page_index} + 1")
endforeach()
beertv_write_if_changed(${beertv_page_generated}
"// Generated from src/page/player/* by src/page/page_files.cmake.
#include \"page/web_page_files.h\"

namespace {

${page_arrays}}  // namespace

const web_page_source web_page_sources[] = {
${page_table}};
const size_t web_page_source_count = ${page_index};

std::string_view web_page_source_text(std::string_view name) {
    for (const web_page_source& file : web_page_sources)
        if (name == file.name) return std::string_view(reinterpret_cast<const char*>(file.bytes), file.byte_count);
    return {};
}
")

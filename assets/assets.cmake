# The recordings and the word spans become C++ sources at configure time.
# Both inputs are configure dependencies, so a changed clip or table re-runs
# this step and rebuilds the program on the next build.

set(beertv_clip_names verse voice2 voice3 accent voice5 number_words zero_word teen_words)
set(beertv_generated_dir ${CMAKE_BINARY_DIR}/generated/assets)
file(MAKE_DIRECTORY ${beertv_generated_dir})

# Writes content to path only when it differs, so unchanged inputs cause no
# recompilation.
function(beertv_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old_content)
    if(old_content STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# --- the eight clips as byte arrays --------------------------------------
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 sixteen_bytes)
set(clip_arrays "")
set(clip_table "")
foreach(name IN LISTS beertv_clip_names)
  set(mp3 ${CMAKE_CURRENT_SOURCE_DIR}/clips/${name}.mp3)
  if(NOT EXISTS ${mp3})
    message(FATAL_ERROR "missing recording ${mp3}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mp3})
  file(SIZE ${mp3} byte_count)
  file(READ ${mp3} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" bytes "${bytes}")
  string(APPEND clip_arrays "const unsigned char ${name}_bytes[${byte_count}] = {\n${bytes}\n};\n\n")
  string(APPEND clip_table "    {\"${name}\", ${name}_bytes, ${byte_count}},\n")
endforeach()
beertv_write_if_changed(${beertv_generated_dir}/embedded_clips.cpp
"// Generated from assets/clips/*.mp3 by assets/assets.cmake.
#include \"assets/clips.h\"

namespace {

${clip_arrays}}  // namespace

const embedded_clip embedded_clips[EMBEDDED_CLIP_COUNT] = {
${clip_table}};
")

# --- the word spans -------------------------------------------------------
set(spans_tsv ${CMAKE_CURRENT_SOURCE_DIR}/word_spans.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${spans_tsv})
file(STRINGS ${spans_tsv} span_lines)
set(span_tables VERSE_SLOTS UNIT_WORDS TEN_WORDS TEEN_WORDS)
set(span_sizes 3 9 9 9)
foreach(table IN LISTS span_tables)
  set(rows_${table} "")
endforeach()
set(seen_header FALSE)
foreach(line IN LISTS span_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT seen_header)
    if(NOT line STREQUAL "table\trow\tstart\tlength")
      message(FATAL_ERROR "${spans_tsv}: expected the header 'table<TAB>row<TAB>start<TAB>length', got '${line}'")
    endif()
    set(seen_header TRUE)
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z_]+)\t([0-9]+)\t([0-9]+)\t([0-9]+)$")
    message(FATAL_ERROR "${spans_tsv}: malformed row '${line}'")
  endif()
  set(table ${CMAKE_MATCH_1})
  list(FIND span_tables ${table} table_index)
  if(table_index LESS 0)
    message(FATAL_ERROR "${spans_tsv}: unknown table '${table}'")
  endif()
  list(LENGTH rows_${table} expected_row)
  if(NOT CMAKE_MATCH_2 EQUAL expected_row)
    message(FATAL_ERROR "${spans_tsv}: ${table} row ${CMAKE_MATCH_2} out of order (expected ${expected_row})")
  endif()
  list(APPEND rows_${table} "{${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}}")
endforeach()
set(span_definitions "")
foreach(table size IN ZIP_LISTS span_tables span_sizes)
  list(LENGTH rows_${table} count)
  if(NOT count EQUAL size)
    message(FATAL_ERROR "${spans_tsv}: ${table} has ${count} rows, needs ${size}")
  endif()
  list(JOIN rows_${table} ",\n    " rows)
  string(APPEND span_definitions "const word_span ${table}[${size}] = {\n    ${rows},\n};\n\n")
endforeach()
beertv_write_if_changed(${beertv_generated_dir}/word_spans.cpp
"// Generated from assets/word_spans.tsv by assets/assets.cmake.
#include \"assets/word_spans.h\"

${span_definitions}")

target_sources(beertv_core PRIVATE
  ${beertv_generated_dir}/embedded_clips.cpp
  ${beertv_generated_dir}/word_spans.cpp)

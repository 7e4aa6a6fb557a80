# The recordings become C++ sources at configure time; each clip is a
# configure dependency, so a changed clip re-runs this step and rebuilds the
# program on the next build. The word spans are generated at build time.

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
# A small program of its own, which needs nothing but the tables' declarations,
# writes them whenever the measured table changes.
add_executable(word-span-table ${CMAKE_SOURCE_DIR}/tools/word_span_table.cpp)
target_include_directories(word-span-table PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
set_target_properties(word-span-table PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_custom_command(
  OUTPUT ${beertv_generated_dir}/word_spans.cpp
  COMMAND word-span-table ${CMAKE_CURRENT_SOURCE_DIR}/word_spans.tsv ${beertv_generated_dir}/word_spans.cpp
  DEPENDS word-span-table ${CMAKE_CURRENT_SOURCE_DIR}/word_spans.tsv
  COMMENT "Word span table from word_spans.tsv"
  VERBATIM)
# The library lives in another folder: it waits for this target, which owns
# the rule.
add_custom_target(word_span_source DEPENDS ${beertv_generated_dir}/word_spans.cpp)
add_dependencies(beertv_core word_span_source)

target_sources(beertv_core PRIVATE
  ${beertv_generated_dir}/embedded_clips.cpp
  ${beertv_generated_dir}/word_spans.cpp)

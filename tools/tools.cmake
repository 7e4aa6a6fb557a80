# Tools built with the program's own code: the clip measurer used by
# tools/make-clips, wavstats for checking the levels of a rada.wav, and
# song-stems, which renders the voice and the drums of the song apart.
add_executable(measure-clips ${CMAKE_CURRENT_SOURCE_DIR}/measure_clips.cpp)
target_link_libraries(measure-clips PRIVATE beertv_core)

add_executable(wavstats ${CMAKE_CURRENT_SOURCE_DIR}/wavstats.cpp)
target_link_libraries(wavstats PRIVATE beertv_core)

add_executable(song-stems ${CMAKE_CURRENT_SOURCE_DIR}/song_stems.cpp)
target_link_libraries(song-stems PRIVATE beertv_core)

set_target_properties(measure-clips wavstats song-stems PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# The check that src/ subsystems and the assets include each other without a
# cycle: include-graph SOURCE_ROOT.
add_executable(include-graph ${CMAKE_CURRENT_SOURCE_DIR}/include_graph.cpp)
set_target_properties(include-graph PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

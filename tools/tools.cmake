# Tools built with the program's own code: the clip measurer used by
# tools/make-clips, and wavstats for checking the levels of a rada.wav.
add_executable(measure-clips ${CMAKE_CURRENT_SOURCE_DIR}/measure_clips.cpp)
target_link_libraries(measure-clips PRIVATE beertv_core)

add_executable(wavstats ${CMAKE_CURRENT_SOURCE_DIR}/wavstats.cpp)
target_link_libraries(wavstats PRIVATE beertv_core)

set_target_properties(measure-clips wavstats PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# The check that src/ subsystems and the assets include each other without a
# cycle: include-graph SOURCE_ROOT.
add_executable(include-graph ${CMAKE_CURRENT_SOURCE_DIR}/include_graph.cpp)
set_target_properties(include-graph PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

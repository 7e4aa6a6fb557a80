# Helpers of bench/run_benchmarks.sh: plain programs, not Google Benchmarks.
add_executable(io_floor ${CMAKE_CURRENT_LIST_DIR}/io_floor.cpp)
target_link_libraries(io_floor PRIVATE beertv_core)
add_executable(startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
# The channel's load generator (bench/run_channel_benchmark.sh).
add_executable(channel_load ${CMAKE_CURRENT_LIST_DIR}/channel_load.cpp)
target_link_libraries(channel_load PRIVATE beertv_channel)
# Dropouts in a recording of live sound, with the end-to-end tests' matching.
if(TARGET e2e_sound)
  add_executable(dropout_probe ${CMAKE_CURRENT_LIST_DIR}/dropout_probe.cpp)
  target_link_libraries(dropout_probe PRIVATE e2e_sound)
endif()
# Its floor: the same bytes to the same readers with bare send(2).
add_executable(fanout_floor ${CMAKE_CURRENT_LIST_DIR}/fanout_floor.cpp)
target_link_libraries(fanout_floor PRIVATE beertv_channel)

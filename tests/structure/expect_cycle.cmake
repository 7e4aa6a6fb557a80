# Runs the include check on TREE and requires it to fail with the cycle
# assets -> picture -> assets and name the files of both edges.
execute_process(COMMAND ${CHECK} ${TREE} RESULT_VARIABLE status OUTPUT_VARIABLE output)
message("${output}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "expected exit status 1, got ${status}")
endif()
foreach(expected "include cycle: assets picture assets"
                 "assets -> picture: assets/sprites.h"
                 "picture -> assets: src/picture/scene.h")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the report: ${expected}")
  endif()
endforeach()

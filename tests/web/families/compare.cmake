# Fails when web/families.js differs from what the exporter writes from the service's table.
#   cmake -DEXPORTER=<exporter> -DEXPECTED=<web/families.js> -P compare.cmake
execute_process(COMMAND ${EXPORTER} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the exporter failed (${rc})")
endif()
file(READ ${EXPECTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${EXPECTED} is out of date with the service's family table; "
                      "regenerate it: cmake --build <build> --target web_families")
endif()
message(STATUS "web/families.js matches the service's family table")

# cmake -DPYTHON=<python3> -DGENERATOR=<script> -DTABLE=<committed file> -DOUT=<file in the build tree>
#       -P generated_table_check.cmake
# Runs a table generator and fails unless its output is the committed table,
# byte for byte, so a table and its generator cannot drift apart.
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" OUTPUT_VARIABLE generated RESULT_VARIABLE result
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${result}): ${errors}")
endif()
file(READ "${TABLE}" committed)
if(NOT generated STREQUAL committed)
  file(WRITE "${OUT}" "${generated}")
  message(FATAL_ERROR "${TABLE} differs from what ${GENERATOR} writes (written to ${OUT})")
endif()
message(STATUS "${TABLE} is what ${GENERATOR} writes")

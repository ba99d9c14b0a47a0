# Reruns tools/gen_big5tab.py into the build folder and compares its output with
# the committed src/big5tab.cpp byte for byte.
execute_process(COMMAND ${PYTHON} ${SRC}/tools/gen_big5tab.py ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tools/gen_big5tab.py failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SRC}/src/big5tab.cpp
                RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "src/big5tab.cpp differs from what tools/gen_big5tab.py writes; rerun it")
endif()

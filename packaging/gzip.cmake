# Writes OUT, the file IN compressed with "gzip -9n": best compression, and no
# name or time stamp in the header, so the same IN always gives the same bytes.
# Usage: cmake -DGZIP=/bin/gzip -DIN=FILE -DOUT=FILE.gz -P packaging/gzip.cmake
file(REMOVE "${OUT}")  # a link left from an earlier configuration is not written through
execute_process(COMMAND "${GZIP}" -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip -9n ${IN} failed")
endif()

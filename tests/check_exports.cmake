# The C library makes global the functions of convertbig5.h and nothing else:
# the shared library's dynamic symbols, or every global symbol an archive's
# objects define (what a program linked with it could clash with); an archive
# needs no C++ runtime either.
# Usage: cmake -DLIB=path/to/libconvertbig5.so -P check_exports.cmake
#        cmake -DLIB=path/to/libconvertbig5.a -DSTATIC=ON [-DRUNTIME=ON] -P check_exports.cmake
if(STATIC AND RUNTIME)
  # An archive for C programs, linked with cc: it needs libc alone, no C++
  # runtime (a static local's guard, an exception's personality, operator new).
  execute_process(COMMAND nm -u ${LIB} OUTPUT_VARIABLE needed RESULT_VARIABLE rc)
  string(REGEX MATCHALL " U (__cxa_[A-Za-z_]*|__gxx_[A-Za-z0-9_]*|_Z[A-Za-z0-9_]*)" runtime "${needed}")
  if(NOT rc EQUAL 0 OR runtime)
    string(REPLACE " U " " " runtime "${runtime}")
    message(FATAL_ERROR "${LIB} needs the C++ runtime:${runtime}")
  endif()
endif()
if(STATIC)
  set(nm_args -g --defined-only)
else()
  set(nm_args -D --defined-only)
endif()
execute_process(COMMAND nm ${nm_args} ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${nm_args} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES ":$")
    continue()  # an archive member's name
  endif()
  string(REGEX REPLACE "^.* " "" name "${line}")
  if(NOT name MATCHES "^cb5_")
    message(FATAL_ERROR "${LIB} exports ${name}")
  endif()
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(want cb5_cut_end cb5_decode cb5_decode_utf16 cb5_decoder_decode cb5_decoder_decode_utf16
         cb5_decoder_init cb5_decoder_max_output cb5_decoder_max_output_utf16
         cb5_detection_text cb5_detector_feed cb5_detector_init cb5_detector_result
         cb5_encode cb5_encode_from cb5_encode_utf16 cb5_encode_utf16_from
         cb5_encoder_encode cb5_encoder_encode_utf16 cb5_encoder_init cb5_encoder_max_output cb5_kernel
         cb5_max_encoded cb5_max_encoded_utf16 cb5_max_output cb5_max_output_utf16 cb5_status_text
         cb5_table_from_name cb5_table_name
         cb5_version)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "${LIB} exports ${names}, not ${want}")
endif()

# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# takes the postinst and postrm that CPack writes into the library's package,
# which only call ldconfig, out of it again, as its triggers file (packaging/
# triggers) has dpkg run ldconfig; and marks the library and its -dev package
# Multi-Arch: same (their files lie in the multiarch folder or are the same on
# every architecture). Needs dpkg-deb; without it the packages stay as CPack
# made them, which install and work all the same.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message(STATUS "dpkg-deb not found: ${CPACK_CONVERTBIG5_LIB_PACKAGE} keeps CPack's ldconfig calls")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^(${CPACK_CONVERTBIG5_LIB_PACKAGE}|${CPACK_CONVERTBIG5_DEV_PACKAGE})_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "\n(Priority:)" "\nMulti-Arch: same\n\\1" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()

# Read by cpack for each package it builds (CPACK_PROJECT_CONFIG_FILE). Without dpkg-shlibdeps, cpack
# would quietly build a Debian package that declares no dependencies at all; stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TAVREL2CSV_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TAVREL2CSV_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps was not found, so the package's dependencies cannot be worked out: "
                        "install dpkg-dev (bash scripts/setup.sh --dev)")
  endif()
endif()

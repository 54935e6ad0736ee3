# The distribution's compiler and linker flags, from dpkg-buildflags with every hardening
# feature on: the stack protector, FORTIFY_SOURCE (at level 3 where the compiler has it),
# format-string checks and full RELRO with BIND_NOW (PIE is the compiler's default on Debian).  The program that the suite tests is then
# the one that the package holds.  Off by default for debug, sanitizer and fuzz builds, cross
# builds, and where dpkg-buildflags is missing; DEB_BUILD_MAINT_OPTIONS in the environment
# replaces the choice of hardening features, as in a Debian package build.

find_program(KORVELIN_DPKG_BUILDFLAGS dpkg-buildflags)
set(_korvelin_flags_default OFF)
if(KORVELIN_DPKG_BUILDFLAGS AND NOT CMAKE_CROSSCOMPILING AND NOT KORVELIN_SANITIZE
   AND NOT KORVELIN_TSAN AND NOT KORVELIN_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_korvelin_flags_default ON)
endif()
option(KORVELIN_DISTRIBUTION_FLAGS
  "Compile and link with the flags of dpkg-buildflags, hardening included"
  ${_korvelin_flags_default})

if(KORVELIN_DISTRIBUTION_FLAGS)
  if(NOT KORVELIN_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "KORVELIN_DISTRIBUTION_FLAGS needs dpkg-buildflags (apt-get install dpkg-dev)")
  endif()
  set(_korvelin_maint_options "hardening=+all")
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(_korvelin_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  endif()
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source directory, so that the file-prefix map names it.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_korvelin_maint_options}"
              ${KORVELIN_DPKG_BUILDFLAGS} --get ${_kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${_kind} failed: ${_result}")
    endif()
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    # FORTIFY_SOURCE level 3 also checks the calls whose buffer sizes are known only at run
    # time (a record read into a caller's buffer), which level 2 leaves unchecked; GCC 12 and
    # clang have what it needs.
    if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
       OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      list(TRANSFORM _flags REPLACE "^-D_FORTIFY_SOURCE=2$" "-D_FORTIFY_SOURCE=3")
    endif()
    if(_kind STREQUAL "LDFLAGS")
      add_link_options(${_flags})
    else()
      add_compile_options(${_flags})
    endif()
  endforeach()
endif()

# The Windows build's tests, run under wine by ctest (the toolchain's emulator).  GoogleTest is
# built from its sources with the same compiler (Debian's googletest package has them).  The
# suites that need Linux itself stay out: the crash and fault tests (strace), the viewer in a
# terminal (tmux), the fuzz targets (libFuzzer), the installation and package tests, the
# benchmark, and the BBS simulator of the demonstration.
set(KORVELIN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KORVELIN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources do not build at -Werror with this compiler.
foreach(_target gtest gtest_main)
  target_compile_options(${_target} PRIVATE -w)
endforeach()

enable_testing()
include(GoogleTest)

# Every layer's unit tests; the Linux-only ones are the platform layer's *_posix_test.cc.
set(_windows_unit_tests ${korvelin_platform_TESTS} ${korvelin_support_TESTS}
  ${korvelin_config_TESTS} ${korvelin_database_TESTS} ${korvelin_display_TESTS}
  ${korvelin_viewer_TESTS} ${korvelin_driver_TESTS})
add_executable(korvelin_unit_tests ${_windows_unit_tests})
target_link_libraries(korvelin_unit_tests PRIVATE korvelin_bbs_files korvelin_core gtest gtest_main)
# One test process for the whole binary: wine starts a process in tens of milliseconds only
# while its server runs, and the tests of a binary share nothing between them that matters.
add_test(NAME korvelin_unit_tests COMMAND korvelin_unit_tests)
# A wine that cannot start the program prints nothing and exits 0: a test passes only when
# GoogleTest has said so, and none failed.
set_tests_properties(korvelin_unit_tests PROPERTIES
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")

# The end-to-end tests, which start build-win/korvelin.exe under wine as the BBS would.  Linux
# only: the viewer in a terminal, the midnight tests (libfaketime), the web pages in Chromium,
# the watcher's signals, the helper tools (not built here) and the runs as root.
file(GLOB _windows_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cc)
list(FILTER _windows_e2e EXCLUDE REGEX
  "/(viewer_pty_test|midnight_test|web_pages_test|browser|watch_test|tools_test|privileges_test)\\.cc$")
add_executable(korvelin_e2e_tests ${_windows_e2e})
target_link_libraries(korvelin_e2e_tests PRIVATE korvelin_bbs_files korvelin_core gtest gtest_main)
target_compile_definitions(korvelin_e2e_tests PRIVATE KORVELIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(korvelin_e2e_tests korvelin)
add_test(NAME korvelin_e2e_tests COMMAND korvelin_e2e_tests)
set_tests_properties(korvelin_e2e_tests PROPERTIES
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")

# The test programs themselves are built without optimisation: they are most of what this build
# compiles, and the code they test (korvelin_core, the same objects as korvelin.exe) keeps its own.
foreach(_target gtest gtest_main korvelin_unit_tests korvelin_e2e_tests)
  target_compile_options(${_target} PRIVATE -O0)
endforeach()

# The Windows download, korvelin-<version>-win32.zip: the program, the sample installation
# maker, its README.TXT (the Windows part of the sysop guide), the manual as text and the
# licence (cmake/windows_download.cmake).
find_program(KORVELIN_GROFF groff REQUIRED)
set(_download ${CMAKE_BINARY_DIR}/korvelin-${PROJECT_VERSION}-win32.zip)
add_custom_command(OUTPUT ${_download}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:korvelin> -DSAMPLE=$<TARGET_FILE:korvelin-sample>
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DSTAGE=${CMAKE_BINARY_DIR}/download -DZIP=${_download} -DVERSION=${PROJECT_VERSION}
          -DGROFF=${KORVELIN_GROFF} -P ${CMAKE_SOURCE_DIR}/cmake/windows_download.cmake
  DEPENDS korvelin korvelin-sample ${CMAKE_SOURCE_DIR}/cmake/windows_download.cmake
          ${CMAKE_SOURCE_DIR}/docs/windows-readme.txt ${CMAKE_SOURCE_DIR}/LICENSE
          ${CMAKE_SOURCE_DIR}/man/korvelin.1
  VERBATIM)
add_custom_target(korvelin_download ALL DEPENDS ${_download})

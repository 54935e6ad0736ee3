# Makes the Windows download, ZIP: one directory korvelin-VERSION with KORVELIN.EXE, KRVSAMPL.EXE
# (the sample installation maker, to try the program before a BBS runs it), README.TXT
# (docs/windows-readme.txt with the version), KORVELIN.TXT (the manual page as plain text, by
# groff) and LICENSE.TXT, every text with CR LF line ends as Windows' editors show them.
#
#   cmake -DEXE=... -DSAMPLE=... -DSOURCE_DIR=... -DSTAGE=... -DZIP=... -DVERSION=... -DGROFF=...
#         -P cmake/windows_download.cmake

foreach(_name EXE SAMPLE SOURCE_DIR STAGE ZIP VERSION GROFF)
  if(NOT ${_name})
    message(FATAL_ERROR "windows_download.cmake: ${_name} is not given")
  endif()
endforeach()

set(_top "korvelin-${VERSION}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/${_top}")

# Text with CR LF line ends, whatever it had.
function(write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

file(COPY_FILE "${EXE}" "${STAGE}/${_top}/KORVELIN.EXE")
file(COPY_FILE "${SAMPLE}" "${STAGE}/${_top}/KRVSAMPL.EXE")

set(PROJECT_VERSION "${VERSION}")
file(READ "${SOURCE_DIR}/docs/windows-readme.txt" _readme)
string(CONFIGURE "${_readme}" _readme @ONLY)
write_crlf("${STAGE}/${_top}/README.TXT" "${_readme}")

file(READ "${SOURCE_DIR}/LICENSE" _licence)
write_crlf("${STAGE}/${_top}/LICENSE.TXT" "${_licence}")

# Plain text in Latin-1 (ASCII but for the page's few accented letters, which Windows' ANSI
# code page 1252 shows alike), without overstrikes or escape sequences: what Notepad shows as
# it is.  A character groff cannot render fails the download rather than vanish from it.
execute_process(COMMAND "${GROFF}" -man -Tlatin1 -P-cbou "${SOURCE_DIR}/man/korvelin.1"
  OUTPUT_VARIABLE _manual ERROR_VARIABLE _errors RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT _errors STREQUAL "")
  message(FATAL_ERROR "groff could not render man/korvelin.1 (${_result}): ${_errors}")
endif()
write_crlf("${STAGE}/${_top}/KORVELIN.TXT" "${_manual}")

file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "${_top}"
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the zip archive could not be made (${_result})")
endif()

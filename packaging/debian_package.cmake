# The Debian package, built by CPack from the install rules:
#
#   cmake --build build --target package       korvelin_<version>-1_<arch>.deb
#
# Every install rule of the korvelin component goes in.  The package also carries what Debian
# asks of every package: the copyright file (made from LICENSE), its changelog, the binaries
# stripped, the manual page compressed (both done by the install rules).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_VENDOR "Korvelin Team")
set(CPACK_PACKAGE_CONTACT "Korvelin Team <korvelin@bbs.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvelin Team <korvelin@bbs.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recent-callers database and viewer for Ezycom BBSes")
# Lines of at most 79 characters: dpkg shows the description as it stands.
set(CPACK_PACKAGE_DESCRIPTION
  "Korvelin keeps the recent callers of a BBS that runs the Ezycom BBS software
under a DOS emulator such as dosemu2 or DOSBox: eleven caller lists (today,
the nine days before and the best day ever), updated after every call, and
the display files that the BBS shows its callers.  Several nodes may share
one system directory, also over NFS or SMB.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
find_program(KORVELIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KORVELIN_FILE_COMMAND file)
if(KORVELIN_DPKG_SHLIBDEPS AND KORVELIN_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file not found: the package depends on the C++ runtime "
                 "without versions (install dpkg-dev and file for exact dependencies)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# The copyright file in the machine-readable form, its licence text taken from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _korvelin_licence)
string(FIND "${_korvelin_licence}" "Permission is hereby granted" _korvelin_grant)
if(_korvelin_grant LESS 0)
  message(FATAL_ERROR "LICENSE: the Expat (MIT) grant is not where the copyright file expects it")
endif()
string(SUBSTRING "${_korvelin_licence}" ${_korvelin_grant} -1 _korvelin_licence)
string(STRIP "${_korvelin_licence}" _korvelin_licence)
string(REPLACE "\n\n" "\n.\n" _korvelin_licence "${_korvelin_licence}")
string(REPLACE "\n" "\n " _korvelin_licence " ${_korvelin_licence}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: korvelin
Upstream-Contact: Korvelin Team <korvelin@bbs.example>

Files: *
Copyright: 2026 Korvelin Team
License: Expat
@_korvelin_licence@
")
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT korvelin)

# The package's changelog, compressed; its latest entry must name the version being packaged.
set(_korvelin_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian _korvelin_top LIMIT_COUNT 1)
if(NOT _korvelin_top MATCHES "^korvelin \\(${_korvelin_deb_version}\\) ")
  message(FATAL_ERROR "packaging/changelog.Debian: the latest entry is not ${_korvelin_deb_version}")
endif()
korvelin_compressed(korvelin_debian_changelog packaging/changelog.Debian
  ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
# Only the package holds it and its lintian overrides: an install into a prefix is no Debian
# package.  CPack tells its own install apart from others from CMake 3.21 on.
if(CMAKE_VERSION VERSION_LESS 3.21)
  message(WARNING "CMake ${CMAKE_VERSION}: the Debian package would lack its changelog "
                  "(CPACK_CUSTOM_INSTALL_VARIABLES needs CMake 3.21)")
endif()
set(CPACK_CUSTOM_INSTALL_VARIABLES KORVELIN_DEBIAN_PACKAGE=ON)
install(CODE "
  if(KORVELIN_DEBIAN_PACKAGE)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
      FILES \"${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
      TYPE FILE FILES \"${CMAKE_SOURCE_DIR}/packaging/lintian-overrides\" RENAME korvelin)
  endif()" COMPONENT korvelin)

include(CPack)

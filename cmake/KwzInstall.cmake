# Installation: the program with its manual page, the converter as a CMake
# package (find_package(kwz), kwz::convert), and the Debian package that cpack
# builds from the same rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kwz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/kwz.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The target's include directory already names include/ for the installed tree.
install(TARGETS kwz_convert EXPORT kwzTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/convert/kwz/convert.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwz)

set(KWZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwz)
install(EXPORT kwzTargets NAMESPACE kwz:: DESTINATION ${KWZ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kwzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kwzConfig.cmake INSTALL_DESTINATION ${KWZ_CMAKE_DIR})
# A static library built for one word size, so the version file checks it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kwzConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kwzConfig.cmake ${PROJECT_BINARY_DIR}/kwzConfigVersion.cmake
  DESTINATION ${KWZ_CMAKE_DIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB (run in the build tree): kwz_<version>_<arch>.deb, installing
# under /usr, with its library dependencies worked out by dpkg-shlibdeps.
set(KWZ_DEB_MAINTAINER "kwz maintainers <maintainers@users.noreply.c-seed-b3e81691.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwz)
set(CPACK_PACKAGE_VENDOR "kwz maintainers")
set(CPACK_PACKAGE_CONTACT "${KWZ_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "filter converting Japanese Shift JIS text between half and full width")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kwz converts Japanese text in Shift JIS between the half-width and full-width\n\
forms of its characters, class by class: symbols, digits, Latin letters, the\n\
space, kana punctuation, katakana and hiragana.  It can also change letter\n\
case and kana kind, report lines holding a double-byte character whose second\n\
byte is 0x5C, and rewrite files in place keeping a backup.  The package also\n\
holds the converter as a static C++ library with its CMake package (kwz::convert).")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installation, in two components that cpack makes into two Debian packages:
# `program`, the program with its manual page (package kwz), and `dev`, the
# converter as a CMake package (find_package(kwz), kwz::convert) with its
# header and static library (package kwz-dev).  Each carries the copyright and
# the changelog, as every Debian package must.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KWZ_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kwz-dev)

# The manual page and the changelog go in compressed where gzip is there (on
# every Debian system); elsewhere as they are, which man reads as well.
find_program(KWZ_GZIP gzip)
set(KWZ_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/kwz.1)
set(KWZ_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
if(KWZ_GZIP)
  foreach(pair "doc/kwz.1;kwz.1.gz" "cmake/changelog;changelog.gz")
    list(GET pair 0 in)
    list(GET pair 1 out)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${out}
      COMMAND ${CMAKE_COMMAND} -DGZIP=${KWZ_GZIP} -DIN=${PROJECT_SOURCE_DIR}/${in}
              -DOUT=${PROJECT_BINARY_DIR}/${out} -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${in} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake VERBATIM)
  endforeach()
  add_custom_target(kwz_compressed_docs ALL
    DEPENDS ${PROJECT_BINARY_DIR}/kwz.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  set(KWZ_MAN_PAGE ${PROJECT_BINARY_DIR}/kwz.1.gz)
  set(KWZ_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
endif()

install(TARGETS kwz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${KWZ_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${KWZ_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

# The target's include directory already names include/ for the installed tree.
install(TARGETS kwz_convert EXPORT kwzTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/src/convert/kwz/convert.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwz COMPONENT dev)
set(KWZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwz)
install(EXPORT kwzTargets NAMESPACE kwz:: DESTINATION ${KWZ_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kwzConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kwzConfig.cmake INSTALL_DESTINATION ${KWZ_CMAKE_DIR})
# A static library built for one word size, so the version file checks it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kwzConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kwzConfig.cmake ${PROJECT_BINARY_DIR}/kwzConfigVersion.cmake
  DESTINATION ${KWZ_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${KWZ_CHANGELOG}
  DESTINATION ${KWZ_DEV_DOCDIR} COMPONENT dev)

# cpack -G DEB (run in the build tree): kwz_<version>_<arch>.deb and
# kwz-dev_<version>_<arch>.deb, installing under /usr.  The program's library
# dependencies are worked out by dpkg-shlibdeps; kwz-dev needs nothing at run
# time (a static library is linked into what uses it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwz)
set(CPACK_PACKAGE_VENDOR "The kwz developers")
set(CPACK_PACKAGE_CONTACT "kwz developers <kwz@example.org>")
# Each package's summary is the first line of its own description; a common
# summary would be put in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kwz)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "filter converting Japanese Shift JIS text between half and full width
kwz converts Japanese text in Shift JIS between the half-width and
full-width forms of its characters, class by class: symbols, digits, Latin
letters, the space, kana punctuation, katakana and hiragana.  It can also
change letter case and kana kind, report lines holding a double-byte
character whose second byte is 0x5C, and rewrite files in place keeping a
backup.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kwz-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Shift JIS half-width and full-width converter of kwz as a C++ library
The converter of kwz as a static C++17 library with its header
<kwz/convert.h> and its CMake package: find_package(kwz) gives the target
kwz::convert, which converts a line of Shift JIS text between the
half-width and full-width forms of its characters, and changes letter case
and kana kind.")
include(CPack)

# What `cmake --install` puts where, and the packages CPack makes of it.
#
# A native build installs both programs, the library (shared and static), crushlet.h, the
# CMake package (find_package(crushlet) giving crushlet::crushlet, the shared library, and
# crushlet::crushlet_static), crushlet.pc and the man pages; CPack makes a .deb of it. The
# 32-bit Windows build installs the two programs alone, and CPack makes a .zip of them.
#
# The packages carry the library's version, which packer/CMakeLists.txt reads from crushlet.h, so
# that the header, the shared library's name, the CMake package and crushlet.pc never disagree.

include(GNUInstallDirs)

set(crushlet_header "${PROJECT_SOURCE_DIR}/packer/include/crushlet.h")
set(CRUSHLET_VERSION "${CRUSHLET_LIBRARY_VERSION}")

# The Windows programs go to the top of their folder, as a .zip of programs is used in place.
if(WIN32)
  install(TARGETS crushlet greeter RUNTIME DESTINATION .)
else()
  install(TARGETS crushlet greeter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(NOT WIN32)
  install(FILES doc/crushlet.1 doc/greeter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/crushlet.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

  # In the package the shared library is crushlet::crushlet, as in this tree.
  set_target_properties(crushlet_shared PROPERTIES EXPORT_NAME crushlet)
  set_target_properties(crushlet_lib PROPERTIES EXPORT_NAME crushlet_static)
  # The static library is C++ inside. A program that links it with the C++ compiler gets the
  # C++ runtime from that; one linked with the C compiler is given it here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_libraries(crushlet_lib INTERFACE "$<$<LINK_LANGUAGE:C>:stdc++>")
  endif()

  install(TARGETS crushlet_shared crushlet_lib EXPORT crushlet_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES "${crushlet_header}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # The CMake package. Its files find each other relative to where they are installed, so the
  # installed tree may be moved (a staging folder, a .deb unpacked elsewhere).
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/crushlet)
  install(EXPORT crushlet_targets NAMESPACE crushlet:: FILE crushlet-targets.cmake
          DESTINATION ${package_dir})
  include(CMakePackageConfigHelpers)
  configure_package_config_file(cmake/crushlet-config.cmake.in
    "${PROJECT_BINARY_DIR}/crushlet-config.cmake" INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/crushlet-config-version.cmake"
    VERSION ${CRUSHLET_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/crushlet-config.cmake"
                "${PROJECT_BINARY_DIR}/crushlet-config-version.cmake"
          DESTINATION ${package_dir})

  # crushlet.pc names its folders relative to its own place (${pcfiledir}), for the same reason.
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH pc_to_prefix "/prefix/${pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  configure_file(cmake/crushlet.pc.in "${PROJECT_BINARY_DIR}/crushlet.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/crushlet.pc" DESTINATION ${pkgconfig_dir})
endif()

# ---- Packages ----------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME crushlet)
set(CPACK_PACKAGE_VERSION ${CRUSHLET_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "LZSS packer with a 4096-byte window (program and library), and the greeter window program")
set(CRUSHLET_PACKAGE_CONTACT "crushlet developers" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${CRUSHLET_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "crushlet-${CRUSHLET_VERSION}-win32")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "crushlet packs one file with LZSS into a small container and unpacks it again;\n"
    "the library libcrushlet does the same in memory, through a C interface.\n"
    "greeter opens one window titled Hello! and draws a greeting in it.")
  # The shared library's package data (shlibs, and the trigger that runs ldconfig).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The run-time dependencies as dpkg-shlibdeps reads them off the binaries; where dpkg-dev is
  # missing, the libraries that the programs are known to load.
  find_program(CRUSHLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CRUSHLET_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libx11-6, libxft2, libfontconfig1")
  endif()
endif()
include(CPack)

# ---- The installed tree in use -----------------------------------------------------------

# Installs this build into a temporary prefix and builds a C program against it, once through
# find_package and once through pkg-config; the program must pack and unpack as crushlet does.
if(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
  set(consumer_flags "")
  if(CRUSHLET_SANITIZE)
    set(consumer_flags "-fsanitize=address,undefined")
  elseif(CRUSHLET_SANITIZE_THREAD)
    set(consumer_flags "-fsanitize=thread")
  endif()
  add_test(NAME install.consumer
    COMMAND bash "${PROJECT_SOURCE_DIR}/packer/tests/consumer/installed_consumer_test.sh"
      "${PROJECT_BINARY_DIR}" "${CRUSHLET_CORPUS_DIR}/alice29.txt" "${consumer_flags}")
  set_tests_properties(install.consumer PROPERTIES LABELS install TIMEOUT 300)
endif()

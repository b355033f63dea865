# What `cmake --install` puts where, and the packages CPack makes of it.
#
# A native build installs both programs, the library (shared and static), crushlet.h and
# crushlet.hpp, the CMake package (find_package(crushlet) giving crushlet::crushlet, the shared
# library, and crushlet::crushlet_static), crushlet.pc and the man pages, in four components that CPack makes four .deb packages of, as a distribution
# splits them: crushlet (the program), libcrushlet1 (the shared library), libcrushlet-dev
# (what building against the library needs) and greeter. The 32-bit Windows build installs the
# two programs with the licence and a short readme, and CPack makes a .zip of them.
#
# Every version here is the project's, which CMakeLists.txt takes from crushlet.h, so the header,
# the shared library's name, the CMake package, crushlet.pc, the man pages and the packages
# never disagree.

# On Debian libraries go to the multiarch folder (lib/x86_64-linux-gnu), as the system's own do
# and as the packages must have them; the loader, pkg-config and find_package look there under
# /usr/local too. GNUInstallDirs picks it only for the prefix /usr, and caches "lib" otherwise,
# which is replaced here as well.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND
   (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
    "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})" FORCE)
endif()
include(GNUInstallDirs)

set(CRUSHLET_VERSION "${PROJECT_VERSION}")
set(crushlet_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")

# The Windows programs go to the top of their folder, as a .zip of programs is used in place;
# the texts beside them get Windows line ends and names that Windows opens.
if(WIN32)
  install(TARGETS crushlet RUNTIME DESTINATION .)
  if(TARGET greeter)
    install(TARGETS greeter RUNTIME DESTINATION .)
  endif()
  configure_file(LICENSE "${PROJECT_BINARY_DIR}/LICENSE.txt" NEWLINE_STYLE CRLF)
  configure_file("${crushlet_packaging_dir}/windows-readme.txt" "${PROJECT_BINARY_DIR}/README.txt"
    @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/LICENSE.txt" "${PROJECT_BINARY_DIR}/README.txt"
    DESTINATION .)
else()
  install(TARGETS crushlet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT crushlet)
  if(TARGET greeter)
    install(TARGETS greeter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT greeter)
  endif()
endif()

if(NOT WIN32)
  # The man pages carry the project's version and are installed compressed (gzip -n: no name
  # or time stamp inside, so that a rebuild gives the same bytes).
  find_program(CRUSHLET_GZIP gzip REQUIRED)
  set(crushlet_man_pages crushlet.1:crushlet crushlet.3:libcrushlet-dev)
  if(TARGET greeter)
    list(APPEND crushlet_man_pages greeter.1:greeter)
  endif()
  set(compressed_pages "")
  foreach(entry IN LISTS crushlet_man_pages)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 page)
    list(GET entry 1 component)
    string(REGEX MATCH "[0-9]$" section "${page}")
    configure_file(doc/${page} "${PROJECT_BINARY_DIR}/doc/${page}" @ONLY)
    add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/doc/${page}.gz"
      COMMAND "${CRUSHLET_GZIP}" -9nf -k "${PROJECT_BINARY_DIR}/doc/${page}"
      DEPENDS "${PROJECT_BINARY_DIR}/doc/${page}" VERBATIM)
    list(APPEND compressed_pages "${PROJECT_BINARY_DIR}/doc/${page}.gz")
    install(FILES "${PROJECT_BINARY_DIR}/doc/${page}.gz"
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
  add_custom_target(crushlet_man_pages ALL DEPENDS ${compressed_pages})

  # In the package the shared library is crushlet::crushlet, as in this tree.
  set_target_properties(crushlet_shared PROPERTIES EXPORT_NAME crushlet)
  set_target_properties(crushlet_lib PROPERTIES EXPORT_NAME crushlet_static)
  # The static library is C++ inside. A program that links it with the C++ compiler gets the
  # C++ runtime from that; one linked with the C compiler is given it here.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_libraries(crushlet_lib INTERFACE "$<$<LINK_LANGUAGE:C>:stdc++>")
  endif()

  install(TARGETS crushlet_shared crushlet_lib EXPORT crushlet_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT libcrushlet1 NAMELINK_COMPONENT libcrushlet-dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libcrushlet-dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES "${PROJECT_SOURCE_DIR}/packer/include/crushlet.h"
                "${PROJECT_SOURCE_DIR}/packer/include/crushlet.hpp"
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libcrushlet-dev)

  # The CMake package. Its files find each other relative to where they are installed, so the
  # installed tree may be moved (a staging folder, a .deb unpacked elsewhere).
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/crushlet)
  install(EXPORT crushlet_targets NAMESPACE crushlet:: FILE crushlet-targets.cmake
          DESTINATION ${package_dir} COMPONENT libcrushlet-dev)
  include(CMakePackageConfigHelpers)
  configure_package_config_file(cmake/crushlet-config.cmake.in
    "${PROJECT_BINARY_DIR}/crushlet-config.cmake" INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file("${PROJECT_BINARY_DIR}/crushlet-config-version.cmake"
    VERSION ${CRUSHLET_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES "${PROJECT_BINARY_DIR}/crushlet-config.cmake"
                "${PROJECT_BINARY_DIR}/crushlet-config-version.cmake"
          DESTINATION ${package_dir} COMPONENT libcrushlet-dev)

  # crushlet.pc names its folders relative to its own place (${pcfiledir}), for the same reason.
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH pc_to_prefix "/prefix/${pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  configure_file(cmake/crushlet.pc.in "${PROJECT_BINARY_DIR}/crushlet.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/crushlet.pc" DESTINATION ${pkgconfig_dir}
    COMPONENT libcrushlet-dev)
endif()

# ---- Packages ----------------------------------------------------------------------------

set(CPACK_PACKAGE_NAME crushlet)
set(CPACK_PACKAGE_VERSION ${CRUSHLET_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CRUSHLET_DEB_MAINTAINER "The crushlet authors <maintainers@crushlet.example>" CACHE STRING
    "Maintainer named in the packages, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${CRUSHLET_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "crushlet-${CRUSHLET_VERSION}-win32")
else()
  include(cmake/debian_packages.cmake)
endif()
include(CPack)

# ---- The installed tree in use -----------------------------------------------------------

# Installs this build into a temporary prefix and builds the consumers against it, a C program
# through find_package and pkg-config (shared and static) and a C++ one over crushlet.hpp; each
# must pack and unpack as crushlet does.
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
  # The tests that install this build, one at a time: each install writes the build's
  # install_manifest.txt.
  set_tests_properties(install.consumer PROPERTIES LABELS install TIMEOUT 300
    RESOURCE_LOCK install_tree)

  # Every place that states the version states the project's.
  add_test(NAME install.version
    COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/version_test.sh" "${PROJECT_BINARY_DIR}"
      "${PROJECT_VERSION}" "${crushlet_packaging_dir}/changelog" "${consumer_flags}")
  set_tests_properties(install.version PROPERTIES LABELS install TIMEOUT 120
    RESOURCE_LOCK install_tree)

  # The Windows programs' .zip, from their cross build.
  if(CRUSHLET_TEST_UNDER_WINE)
    add_test(NAME install.windows_zip
      COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/windows_zip_test.sh"
        "${CRUSHLET_WINDOWS_BUILD_DIR}" "${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}/LICENSE")
    set_tests_properties(install.windows_zip PROPERTIES LABELS install TIMEOUT 120)
  endif()

  # The .deb packages, unpacked, and lintian over them. Not in a sanitizer build, whose
  # binaries are no release.
  if(NOT CRUSHLET_SANITIZE AND NOT CRUSHLET_SANITIZE_THREAD)
    add_test(NAME install.packages
      COMMAND bash "${PROJECT_SOURCE_DIR}/packaging/packages_test.sh" "${PROJECT_BINARY_DIR}"
        "${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}/LICENSE")
    set_tests_properties(install.packages PROPERTIES LABELS install TIMEOUT 300
      SKIP_RETURN_CODE 77 RESOURCE_LOCK install_tree)
  endif()
endif()

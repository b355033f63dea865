# The four .deb packages, one per install component, made as Debian policy asks: each with its
# copyright file and compressed changelog in /usr/share/doc/<package>, the shared library's
# package with its shlibs file and the ldconfig trigger, and run-time dependencies read off the
# binaries. The packages' test (packaging/packages_test.sh) runs lintian over them.

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(crushlet_deb_packages crushlet libcrushlet1 libcrushlet-dev)
if(TARGET greeter)
  list(APPEND crushlet_deb_packages greeter)
endif()
set(CPACK_COMPONENTS_ALL ${crushlet_deb_packages})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_VERSION ${CRUSHLET_VERSION})

# One package's control data: its name, its section, and its description, a synopsis line
# followed by the paragraphs of the long description (which CPack indents as control files
# need). Component names are the packages' names, some with a hyphen, which CPack's variable
# names take as they are.
function(crushlet_deb_package name section description)
  string(TOUPPER "${name}" component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${component}_DESCRIPTION "${description}" PARENT_SCOPE)
endfunction()

set(about_library "libcrushlet packs and unpacks the files of the crushlet program in memory,
through a C interface: whole buffers, or streaming contexts fed and drained a
piece at a time.")
crushlet_deb_package(crushlet utils "LZSS packer with a 4096-byte window
crushlet packs one file with LZSS into a small container of its own and unpacks
it again, a piece at a time, with bounded memory. Its output is fully
determined by the input, whatever the number of processors.")
crushlet_deb_package(libcrushlet1 libs "LZSS packing library with a 4096-byte window
${about_library}

This package holds the shared library.")
crushlet_deb_package(libcrushlet-dev libdevel
  "LZSS packing library with a 4096-byte window (development files)
${about_library}

This package holds the C header, a header-only C++ wrapper, the static library,
the pkg-config and CMake package files and the manual page.")
crushlet_deb_package(greeter x11 "window program that says hello
greeter opens one window titled Hello! and draws a greeting centred in it. It
is written against the Win32 API and runs on X11 through a small layer of its
own.")

set(CPACK_DEBIAN_LIBCRUSHLET-DEV_PACKAGE_DEPENDS "libcrushlet1 (= ${CRUSHLET_VERSION})")

# The run-time dependencies as dpkg-shlibdeps reads them off the binaries; where dpkg-dev is
# missing, the libraries that the binaries are known to load.
find_program(CRUSHLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CRUSHLET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_CRUSHLET_PACKAGE_DEPENDS "libc6")
  set(CPACK_DEBIAN_LIBCRUSHLET1_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_GREETER_PACKAGE_DEPENDS
      "libc6, libstdc++6, libgcc-s1, libx11-6, libxft2, libfontconfig1")
endif()

# The shared library's package: the shlibs file that lets other packages depend on it, and the
# trigger that has dpkg run ldconfig once for all the packages of one run. CPack takes the two
# shlibs settings for all packages at once; only libcrushlet1 holds a shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE "${PROJECT_BINARY_DIR}/deb/libcrushlet1/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBCRUSHLET1_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/deb/libcrushlet1/triggers")
set(CPACK_DEBIAN_LIBCRUSHLET1_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack's own ldconfig calls, which the trigger replaces, are taken out after packaging.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb_drop_ldconfig_calls.cmake")

# The copyright file, in Debian's machine-readable form, from LICENSE: its copyright line, and
# the licence's text with each line indented and blank lines as " .".
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" license_lines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
set(copyright_line ${license_lines})
list(FILTER copyright_line INCLUDE REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holders "${copyright_line}")
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
# The blank lines that stood around the title and the copyright line.
list(GET license_lines 0 first_line)
while(first_line STREQUAL "")
  list(POP_FRONT license_lines)
  list(GET license_lines 0 first_line)
endwhile()
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
string(CONCAT copyright_text
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: crushlet\n"
  "Upstream-Contact: ${CRUSHLET_DEB_MAINTAINER}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holders}\n"
  "License: Expat\n"
  "${license_text}")
file(WRITE "${PROJECT_BINARY_DIR}/deb/copyright" "${copyright_text}")

# The changelog, compressed without name or time stamp, as Debian's tools leave it.
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/deb/changelog.gz"
  COMMAND "${CRUSHLET_GZIP}" -9n -c "${crushlet_packaging_dir}/changelog"
          > "${PROJECT_BINARY_DIR}/deb/changelog.gz"
  DEPENDS "${crushlet_packaging_dir}/changelog")
add_custom_target(crushlet_deb_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/deb/changelog.gz")

foreach(package IN LISTS crushlet_deb_packages)
  install(FILES "${PROJECT_BINARY_DIR}/deb/copyright" "${PROJECT_BINARY_DIR}/deb/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

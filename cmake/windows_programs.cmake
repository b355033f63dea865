# The 32-bit Windows programs, cross-built from this same tree and tested under Wine as part of
# the native build.
#
# One CMake build has one compiler, so the cross build is a project of its own: an
# ExternalProject in <build>/windows, configured with cmake/mingw-i686.cmake and built with
# every build of this one. Its programs are tested here, by native test drivers that run them
# through Wine, in a private prefix (<build>/wine-prefix) that a CTest fixture makes once per
# test run; a second fixture stops the prefix's wineserver when the tests are done. The Wine
# tests carry the label "wine" and run one at a time, sharing that one prefix.
#
# CRUSHLET_WINDOWS_TESTS: AUTO (the default) builds and tests the Windows programs when the
# mingw-w64 compiler and Wine are installed, and not in a sanitizer build, whose checks the
# cross-built programs would not carry; ON requires them; OFF leaves them out.
#
# For the test files this sets CRUSHLET_TEST_UNDER_WINE, the paths of the two programs, and
# crushlet_run_under_wine(), which gives tests the prefix, the label and the lock.

set(CRUSHLET_WINDOWS_TESTS AUTO CACHE STRING
  "Cross-build the Windows programs and test them under Wine: AUTO, ON or OFF")
set_property(CACHE CRUSHLET_WINDOWS_TESTS PROPERTY STRINGS AUTO ON OFF)

set(CRUSHLET_TEST_UNDER_WINE FALSE)
if(NOT BUILD_TESTING OR CMAKE_CROSSCOMPILING OR CRUSHLET_WINDOWS_TESTS STREQUAL "OFF")
  return()
endif()

find_program(CRUSHLET_MINGW_CXX i686-w64-mingw32-g++-posix)
find_program(CRUSHLET_WINE wine)
find_program(CRUSHLET_WINEBOOT wineboot)
find_program(CRUSHLET_WINESERVER wineserver)
if(NOT CRUSHLET_MINGW_CXX OR NOT CRUSHLET_WINE OR NOT CRUSHLET_WINEBOOT OR NOT CRUSHLET_WINESERVER)
  if(CRUSHLET_WINDOWS_TESTS STREQUAL "ON")
    message(FATAL_ERROR "CRUSHLET_WINDOWS_TESTS is ON, but the mingw-w64 compiler or Wine is "
                        "missing (packages: g++-mingw-w64-i686, wine, wine32:i386)")
  endif()
  message(STATUS "Windows programs: not built or tested (no mingw-w64 compiler or no Wine)")
  return()
endif()
if(CRUSHLET_SANITIZE AND CRUSHLET_WINDOWS_TESTS STREQUAL "AUTO")
  message(STATUS "Windows programs: not built or tested in a sanitizer build")
  return()
endif()
set(CRUSHLET_TEST_UNDER_WINE TRUE)

set(CRUSHLET_WINDOWS_BUILD_DIR "${CMAKE_BINARY_DIR}/windows")
set(CRUSHLET_WINDOWS_CRUSHLET "${CRUSHLET_WINDOWS_BUILD_DIR}/packer/crushlet.exe")
set(CRUSHLET_WINDOWS_GREETER "${CRUSHLET_WINDOWS_BUILD_DIR}/greeter/greeter.exe")
message(STATUS "Windows programs: cross-built in ${CRUSHLET_WINDOWS_BUILD_DIR}, tested under Wine")

include(ExternalProject)
ExternalProject_Add(windows_programs
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${CRUSHLET_WINDOWS_BUILD_DIR}"
  PREFIX "${CMAKE_BINARY_DIR}/windows-stamps"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake"
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_TESTING=OFF
  # The inner build knows its own dependencies; it is asked every time, and is quick when
  # nothing has changed.
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS "${CRUSHLET_WINDOWS_CRUSHLET}" "${CRUSHLET_WINDOWS_GREETER}"
  INSTALL_COMMAND ""
)

set(CRUSHLET_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(wine_prefix_script "${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh")
add_test(NAME wine.prefix_setup COMMAND bash "${wine_prefix_script}" setup "${CRUSHLET_WINE_PREFIX}")
add_test(NAME wine.prefix_cleanup
  COMMAND bash "${wine_prefix_script}" cleanup "${CRUSHLET_WINE_PREFIX}")
# Wine's first start in a new prefix takes seconds to minutes, depending on the machine.
set_tests_properties(wine.prefix_setup PROPERTIES
  FIXTURES_SETUP wine_prefix LABELS wine RESOURCE_LOCK wine_prefix TIMEOUT 600)
set_tests_properties(wine.prefix_cleanup PROPERTIES
  FIXTURES_CLEANUP wine_prefix LABELS wine RESOURCE_LOCK wine_prefix TIMEOUT 60)

# Runs the given tests under the prefix, one at a time, with the label "wine".
function(crushlet_run_under_wine)
  set_tests_properties(${ARGN} PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_prefix
    RESOURCE_LOCK wine_prefix
    TIMEOUT 300)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "WINEPREFIX=${CRUSHLET_WINE_PREFIX}" "WINEDEBUG=-all")
  endforeach()
endfunction()

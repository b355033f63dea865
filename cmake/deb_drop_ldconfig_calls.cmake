# Run by CPack after it has made the .deb packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack writes an ldconfig call into postinst and postrm of every package that holds a shared
# library, and has no setting to leave them out. libcrushlet1 activates dpkg's ldconfig trigger
# instead (its control file "triggers"), as Debian policy asks, so it needs no maintainer script
# at all: the two are taken out of the package again here.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/libcrushlet1_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/libcrushlet1-without-scripts")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()

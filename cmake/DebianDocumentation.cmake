# Run by cpack once the files are staged: lays out a Debian package's documentation as Debian's
# policy asks and as dpkg-built packages ship it. The manual pages are gzipped, and
# /usr/share/doc/tavclip gets the copyright file (machine-readable format) and the package's
# changelog, gzipped, signed by the package's maintainer. Other packages keep what was installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(gzip_for_debian file)
  # -n keeps name and time out of the header, so the same file gives the same package.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file}: ${failed}")
  endif()
endfunction()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+$")
if(NOT pages)
  message(FATAL_ERROR "no manual page staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  gzip_for_debian("${page}")
endforeach()

set(prefix "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${prefix}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_TAVCLIP_DEBIAN_DIR}/copyright" "${doc}/copyright")
set(TAVCLIP_PACKAGE_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file("${CPACK_TAVCLIP_DEBIAN_DIR}/changelog" "${doc}/changelog.Debian" @ONLY)
gzip_for_debian("${doc}/changelog.Debian")

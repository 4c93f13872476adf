# Install rules and packages: `cmake --install` and a Debian package for the native program, a zip
# for the Windows one.

set(TAVCLIP_PACKAGE_MAINTAINER "tavclip developers <tavclip@example.org>"
    CACHE STRING "Maintainer named in the Debian package (Name <address>)")

set(TAVCLIP_MANUAL_PAGE ${PROJECT_BINARY_DIR}/doc/tavclip.1)

set(CPACK_PACKAGE_NAME tavclip)
set(CPACK_PACKAGE_VENDOR "tavclip developers")
set(CPACK_PACKAGE_CONTACT "${TAVCLIP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVCLIP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "carry one line of text between the clipboard and a shared profile file")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A program built for debugging is several times its stripped size; users get the stripped one.
set(CPACK_STRIP_FILES ON)
# Sources travel through git; a source package would sweep up the build folders.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  # Windows users unpack the zip and run the program where it lies, its readme beside it. One zip
  # a processor, named as Windows users know them: win32 (x86) and win64 (x64).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TAVCLIP_WINDOWS_PACKAGE win64)
    set(TAVCLIP_WINDOWS_KIND "64-bit (x64)")
  else()
    set(TAVCLIP_WINDOWS_PACKAGE win32)
    set(TAVCLIP_WINDOWS_KIND "32-bit (x86)")
  endif()
  set(CPACK_SYSTEM_NAME ${TAVCLIP_WINDOWS_PACKAGE})
  install(TARGETS tavclip RUNTIME DESTINATION .)
  # Notepad before Windows 10 shows a file with LF ends as one long line.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
else()
  include(GNUInstallDirs)
  install(TARGETS tavclip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The page's title line names the version, which is written once, in project().
  configure_file(${PROJECT_SOURCE_DIR}/doc/tavclip.1.in ${TAVCLIP_MANUAL_PAGE} @ONLY)
  install(FILES ${TAVCLIP_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program really links (libxcb among them) become the dependencies, each at the
  # lowest version that has the symbols used; nothing declared by hand can drift from the link line.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The summary above is the first line; this is the text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "tavclip GET takes the text on the clipboard (Wayland, where the compositor
offers data-control, or X11), cleans it into one line of at most 1170
characters and stores it in TAVCLIP.INI in a folder named on the command line;
tavclip SET puts the stored line back on the clipboard, also after the tool
has ended. The store file is the one the Windows program of
the same name writes, so a shared folder carries a line between users and
between Windows and Linux. It prints nothing and always exits with 0.")
  # Debian wants manual pages gzipped, and a copyright file and a changelog beside the package's
  # documentation; `cmake --install` keeps the page plain and installs neither.
  set(CPACK_TAVCLIP_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocumentation.cmake)
endif()

include(CPack)

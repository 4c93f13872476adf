# Cross build for 64-bit Windows (x64) with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-win32).
# Windows XP x64 and Server 2003 x64 are version 5.2, the oldest 64-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVCLIP_MINGW_PREFIX x86_64-w64-mingw32)
set(TAVCLIP_WINDOWS_VERSION 5 2)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

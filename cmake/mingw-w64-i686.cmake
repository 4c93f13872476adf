# Cross build for 32-bit Windows (x86) with Debian's MinGW-w64 (package g++-mingw-w64-i686-win32).
# The compiler's own baseline, i686 without SSE or SSE2, is kept: the program runs on processors
# that lack SSE2. Windows XP is version 5.1.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVCLIP_MINGW_PREFIX i686-w64-mingw32)
set(TAVCLIP_WINDOWS_VERSION 5 1)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

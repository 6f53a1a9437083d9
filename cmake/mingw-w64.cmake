# Cross build for Windows with mingw-w64; the test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix thread model gives std::thread and std::mutex to GoogleTest.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Wine stays quiet. The first run on a machine creates the prefix (~/.wine, or $WINEPREFIX), which
# takes 10 to 20 s; it skips setting up Mono and Gecko, which the tests never use.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine)

# nlohmann/json is header-only: expose it through a folder that holds nothing but a link
# to it, so the Linux system headers never mix into the Windows build.
set(_json_dir ${CMAKE_BINARY_DIR}/mingw-include)
file(MAKE_DIRECTORY ${_json_dir})
file(CREATE_LINK /usr/include/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
set(ORMELIN_JSON_INCLUDE ${_json_dir} CACHE PATH "")

# The static Qt for Windows (scripts/build_qt_windows.sh) lives outside the mingw root.
if(ORMELIN_QT_WINDOWS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ORMELIN_QT_WINDOWS})
    list(APPEND CMAKE_PREFIX_PATH ${ORMELIN_QT_WINDOWS})
endif()

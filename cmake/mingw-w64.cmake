# Cross build for 64-bit Windows with Debian's mingw-w64 compilers. The posix thread model is the
# one whose libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# VORLEK_WINX is the folder scripts/setup-windows builds Qt (qt/) and the other libraries (deps/)
# into; only the mingw runtime and those two are searched for target files.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "$ENV{VORLEK_WINX}/qt" "$ENV{VORLEK_WINX}/deps")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the .exe files through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Cross build for 64-bit Windows with MinGW-w64 on Debian; the programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HMI_MINGW_TRIPLE x86_64-w64-mingw32)

# The -posix variant: the win32-threads one has no std::thread, std::mutex or
# std::condition_variable.
set(CMAKE_C_COMPILER ${HMI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HMI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HMI_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HMI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every binary, so that the DLLs and the test programs
# import nothing but KERNEL32 and msvcrt and run without MinGW's runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian 12 has no wine64 command; wine starts 64-bit programs itself.
find_program(HMI_WINE_PROGRAM NAMES wine wine64)
if(HMI_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HMI_WINE_PROGRAM})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()

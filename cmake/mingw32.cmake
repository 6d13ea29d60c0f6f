# Cross toolchain: 32-bit Windows programs from Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZQ_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZQ_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZQ_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${ZQ_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# x87 extra precision would change floating-point results against native builds.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Static runtime: the programs must not need libgcc or libstdc++ DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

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
# The CPUs of the workstations the programs run on: i686 without MMX or SSE (a Pentium II,
# or a Pentium III or Athlon XP whose SSE the systems may not save). Floating point is x87:
# code whose results must match the native build bit for bit sets the precision it needs
# (the equalisation rounds to double). The driver narrows this further (driver/).
set(CMAKE_C_FLAGS_INIT "-march=i686 -mtune=generic -mfpmath=387")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic -mfpmath=387")
# Static runtime: the programs must not need libgcc or libstdc++ DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

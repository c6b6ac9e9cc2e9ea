# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# so std::thread and std::mutex work without extra libraries).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${VARN_MINGW_TRIPLE}-dlltool CACHE FILEPATH
	"dlltool for the OBS import libraries")
set(CMAKE_OBJDUMP ${VARN_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Libraries, headers and packages come from the mingw sysroot only; the host's
# /usr/include and /usr/lib are never searched wholesale. The few host headers
# the build needs are handed in one by one (cmake/windows/host_headers.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${VARN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann_json is header-only; the host's package config would put all of
# /usr/include on the include path, so ours points at the header folder.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows/nlohmann_json
	CACHE PATH "nlohmann_json package for the cross build" FORCE)

# The C and C++ runtimes and winpthread go into each binary, so the module
# imports nothing but OBS and system DLLs and the tests run under wine with
# no mingw DLLs beside them. -static is needed as well as -static-lib*: the
# driver appends -lpthread itself, which would otherwise pick the DLL.
set(VARN_MINGW_STATIC_LINK "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VARN_MINGW_STATIC_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VARN_MINGW_STATIC_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VARN_MINGW_STATIC_LINK}")

# Test executables and gtest discovery run under wine. wine64 is not on PATH
# in Debian's package; the prefix lives in the build folder.
find_program(VARN_WINE64 wine64 HINTS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VARN_WINE64)
	set(CMAKE_CROSSCOMPILING_EMULATOR
		/usr/bin/env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
		WINELOADER=${VARN_WINE64}
		WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${VARN_WINE64})
endif()

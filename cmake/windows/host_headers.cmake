# The cross build sees only these host headers, each through a link of its
# own in one build-time folder, so nothing else in the host's /usr/include
# (Linux libc and friends) can leak into a Windows compile.
include_guard(GLOBAL)

set(VARN_HOST_INCLUDE_DIR ${CMAKE_BINARY_DIR}/host-include)
set(VARN_HOST_HEADERS
	obs          # libobs and obs-frontend-api
	simde        # the OBS headers include it
	websocketpp
	asio
	asio.hpp
	nlohmann)

file(MAKE_DIRECTORY ${VARN_HOST_INCLUDE_DIR})
foreach(entry IN LISTS VARN_HOST_HEADERS)
	if(NOT EXISTS /usr/include/${entry})
		message(FATAL_ERROR "cross build needs /usr/include/${entry}")
	endif()
	file(CREATE_LINK /usr/include/${entry} ${VARN_HOST_INCLUDE_DIR}/${entry}
		SYMBOLIC)
endforeach()

# nlohmann_json for the cross build: the header-only library through the
# host-header folder rather than the host's whole /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/../host_headers.cmake)
if(NOT TARGET nlohmann_json::nlohmann_json)
	add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
	set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
		INTERFACE_INCLUDE_DIRECTORIES ${VARN_HOST_INCLUDE_DIR}
		INTERFACE_COMPILE_FEATURES cxx_std_11)
endif()

# Cross build: the OBS headers through the host-header folder, and import
# libraries for obs.dll and obs-frontend-api.dll made from our own lists of
# the functions we call (no OBS binaries are needed to link the module).
include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)

# The Linux obsconfig.h describes the Linux package (install prefix, Wayland,
# PulseAudio); without HAVE_OBSCONFIG_H obs-config.h uses its own neutral
# defaults, which is what a Windows build wants.
target_include_directories(obs_headers SYSTEM INTERFACE
	${VARN_HOST_INCLUDE_DIR}/obs ${VARN_HOST_INCLUDE_DIR})

if(NOT CMAKE_DLLTOOL)
	message(FATAL_ERROR "the cross build needs dlltool (CMAKE_DLLTOOL)")
endif()

set(VARN_IMPORT_LIB_DIR ${CMAKE_BINARY_DIR}/obs-import-libs)
set(VARN_IMPORT_LIBS)
foreach(dll obs obs-frontend-api)
	set(def ${CMAKE_CURRENT_LIST_DIR}/${dll}.def)
	set(lib ${VARN_IMPORT_LIB_DIR}/lib${dll}.dll.a)
	add_custom_command(OUTPUT ${lib}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${VARN_IMPORT_LIB_DIR}
		COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll
			--output-lib ${lib}
		DEPENDS ${def}
		COMMENT "Import library for ${dll}.dll"
		VERBATIM)
	list(APPEND VARN_IMPORT_LIBS ${lib})
endforeach()
add_custom_target(obs_import_libs DEPENDS ${VARN_IMPORT_LIBS})

target_link_libraries(obs_libraries INTERFACE ${VARN_IMPORT_LIBS})
add_dependencies(obs_libraries obs_import_libs)

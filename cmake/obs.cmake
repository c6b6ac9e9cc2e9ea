# obs_headers: the OBS include folders only (the core compiles against them).
# obs_libraries: what the module links with.
add_library(obs_headers INTERFACE)
add_library(obs_libraries INTERFACE)

if(NOT CMAKE_CROSSCOMPILING)
	find_package(libobs REQUIRED)
	find_package(obs-frontend-api REQUIRED)
	target_include_directories(obs_headers SYSTEM INTERFACE
		$<TARGET_PROPERTY:OBS::libobs,INTERFACE_INCLUDE_DIRECTORIES>
		$<TARGET_PROPERTY:OBS::obs-frontend-api,INTERFACE_INCLUDE_DIRECTORIES>)
	target_compile_definitions(obs_headers INTERFACE HAVE_OBSCONFIG_H)
	target_link_libraries(obs_libraries INTERFACE OBS::libobs
		OBS::obs-frontend-api)
else()
	# Windows cross build (mingw-w64): host OBS headers, our import libraries.
	include(${CMAKE_CURRENT_LIST_DIR}/windows/obs_imports.cmake)
endif()

# Only the seven entry points leave the module.
function(varn_finish_module target)
	if(NOT WIN32)
		target_link_options(${target} PRIVATE
			-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map
			-Wl,--no-undefined)
	elseif(MINGW)
		# The entry points are marked dllexport; never fall back to
		# exporting every symbol if that marking goes missing.
		target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
	endif()
endfunction()

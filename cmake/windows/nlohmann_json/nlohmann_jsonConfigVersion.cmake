# Version of the installed headers, for find_package's version check.
file(STRINGS /usr/include/nlohmann/detail/abi_macros.hpp _nj_lines
	REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
foreach(_nj_part MAJOR MINOR PATCH)
	string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${_nj_part} ([0-9]+).*" "\\1"
		_nj_${_nj_part} "${_nj_lines}")
endforeach()
set(PACKAGE_VERSION "${_nj_MAJOR}.${_nj_MINOR}.${_nj_PATCH}")
if(PACKAGE_FIND_VERSION_MAJOR AND
		NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL _nj_MAJOR)
	set(PACKAGE_VERSION_COMPATIBLE FALSE)
elseif(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)
	set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
	set(PACKAGE_VERSION_COMPATIBLE TRUE)
	if(PACKAGE_VERSION VERSION_EQUAL PACKAGE_FIND_VERSION)
		set(PACKAGE_VERSION_EXACT TRUE)
	endif()
endif()

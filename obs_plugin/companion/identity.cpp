#include "identity.hpp"

extern const char *const module_display_name = "Varnell Plugin";

// Generated from icon.png by scripts/make-icon-base64.
extern const char *const icon_base64 =
#include "icon_base64.inc"
	;

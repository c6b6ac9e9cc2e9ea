#include "identity.hpp"

extern const char *const integration_identifier = "varn_obs_plugin";
extern const char *const integration_name_key = "APPLET_OBS_NAME";
extern const char *const integration_author = "Varnell";
extern const char *const module_description =
	"A Varnell plugin for Open Broadcaster Software, exposing additional "
	"actions to Quillon.";
extern const char *const module_display_name = "Varnell Plugin";

// Generated from icon.png by scripts/make-icon-base64.
extern const char *const icon_base64 =
#include "icon_base64.inc"
	;

#pragma once

extern const char *const integration_identifier;
extern const char *const integration_name_key;
extern const char *const integration_author;
extern const char *const module_description;
extern const char *const module_display_name;
extern const char *const icon_base64;

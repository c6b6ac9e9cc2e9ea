#pragma once

#include <string>

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/util.hpp>

// A name OBS lends us; null reads as the empty string.
inline std::string source_name_of(obs_source_t *source)
{
	const char *name = obs_source_get_name(source);
	return name ? std::string(name) : std::string();
}

// A name OBS allocated for us: copied, then freed, also when the copy
// fails.
inline std::string take_obs_string(char *text)
{
	BPtr<char> owned = text;
	return owned.Get() ? std::string(owned.Get()) : std::string();
}

// The front-end's scene list, every entry released when it goes.
class scene_list {
public:
	scene_list() { obs_frontend_get_scenes(&list_); }
	~scene_list() { obs_frontend_source_list_free(&list_); }
	scene_list(const scene_list &) = delete;
	scene_list &operator=(const scene_list &) = delete;

	obs_source_t *const *begin() const { return list_.sources.array; }
	obs_source_t *const *end() const { return list_.sources.array + list_.sources.num; }

private:
	obs_frontend_source_list list_ = {};
};

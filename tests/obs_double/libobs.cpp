// The libobs functions: output channels, sources, scenes, scene items,
// outputs and the CPU sampler.

#include "obs_double/model.hpp"

#include <util/platform.h>

#include <algorithm>

using namespace obs_double::detail;

namespace {

// Plays the libobs side for the module: calls are logged, then handles are checked against the
// model's known objects before they are followed, so a bad pointer becomes a recorded error.
// Handles are the model's own pointers, and a release only lowers a count or sets a mark while the
// object itself stays. Functions that hand out a counted reference raise `held`, and the matching
// release lowers it. The lock of `call` covers each function, except that item enumeration drops
// it before running callbacks.
obs_source *owner_of(model &m, const obs_scene_t *scene)
{
	// A set lookup: the benchmark enumerates thousands of scenes.
	return scene && m.known_scenes.count(scene) ? scene->source : nullptr;
}

// With one reference held, the first release brings the count to 0 and a second records an error.
// Returning early keeps the unsigned count from wrapping.
void release_reference(call &c, const std::string &what, size_t &held)
{
	if (held == 0) {
		c.error("no reference held to " + what);
		return;
	}
	--held;
}

} // namespace

obs_source_t *obs_get_output_source(uint32_t channel)
{
	call c("obs_get_output_source");
	// The call is logged before the range check, so an out-of-range channel still appears in the
	// log. Channel 63 is the last one that reaches the array.
	if (c.log(std::to_string(channel)) || channel >= channel_count)
		return nullptr;
	obs_source *source = c.m.channels[channel];
	if (source)
		++source->held;
	return source;
}

const char *obs_source_get_name(const obs_source_t *source)
{
	call c("obs_source_get_name");
	// The forced-null answer is kept rather than acted on at once, so that find_source still
	// reports a bad pointer. Other getters here follow the same order.
	bool null = c.log(describe(c, source));
	obs_source *found = find_source(c, source);
	if (null || !found || !found->name)
		return nullptr;
	// Points into the model's own string: no allocation is counted, and passing it to bfree would
	// be reported as an error.
	return found->name->c_str();
}

bool obs_source_muted(const obs_source_t *source)
{
	call c("obs_source_muted");
	bool null = c.log(describe(c, source));
	obs_source *found = find_source(c, source);
	return !null && found && found->muted;
}

void obs_source_set_muted(obs_source_t *source, bool muted)
{
	call c("obs_source_set_muted");
	c.log(describe(c, source) + "," + text(muted));
	if (obs_source *found = find_source(c, source))
		found->muted = muted;
}

uint32_t obs_source_get_output_flags(const obs_source_t *source)
{
	call c("obs_source_get_output_flags");
	bool null = c.log(describe(c, source));
	obs_source *found = find_source(c, source);
	return null || !found ? 0 : found->output_flags;
}

void obs_source_release(obs_source_t *source)
{
	call c("obs_source_release");
	// Handled before find_source, which would record a null source as an error.
	if (!source) {
		// OBS accepts a null source here.
		c.log("null");
		return;
	}
	c.log(describe(c, source));
	if (obs_source *found = find_source(c, source))
		release_reference(c, text(found->name), found->held);
}

obs_scene_t *obs_scene_from_source(const obs_source_t *source)
{
	call c("obs_scene_from_source");
	bool null = c.log(describe(c, source));
	obs_source *found = find_source(c, source);
	// A group has a scene object too, so the flag has to be tested separately.
	if (null || !found || !found->scene || found->is_group)
		return nullptr;
	return found->scene.get();
}

void obs_scene_enum_items(obs_scene_t *scene, bool (*callback)(obs_scene_t *, obs_sceneitem_t *, void *), void *param)
{
	call c("obs_scene_enum_items");
	// The scene is looked up by address first, so an unknown pointer is never dereferenced.
	obs_source *owner = owner_of(c.m, scene);
	c.log(owner ? text(owner->name) : std::string("?"));
	if (!owner) {
		c.error("unknown scene");
		return;
	}
	// The list is copied while the lock is held. Items a callback adds are not visited, and growth
	// of the scene's vector cannot upset the loop.
	std::vector<obs_sceneitem_t *> items;
	for (const auto &item : scene->items)
		items.push_back(item.get());
	// The callback calls back into the double.
	c.lock.unlock();
	for (obs_sceneitem_t *item : items) {
		// Runs before each item, so a hook set with skip 2 fires just before the third. It takes
		// the lock itself, which is another reason to have released it above.
		run_call_hook("obs_scene_enum_items:item");
		if (!callback(scene, item, param))
			break;
	}
}

obs_source_t *obs_sceneitem_get_source(const obs_sceneitem_t *item)
{
	call c("obs_sceneitem_get_source");
	bool null = c.log(describe(c, item));
	obs_scene_item *found = find_item(c, item);
	// No reference is counted here, so the caller must not release the source.
	return null || !found ? nullptr : found->source;
}

bool obs_sceneitem_visible(const obs_sceneitem_t *item)
{
	call c("obs_sceneitem_visible");
	bool null = c.log(describe(c, item));
	obs_scene_item *found = find_item(c, item);
	return !null && found && found->visible;
}

bool obs_sceneitem_set_visible(obs_sceneitem_t *item, bool visible)
{
	call c("obs_sceneitem_set_visible");
	bool null = c.log(describe(c, item) + "," + text(visible));
	obs_scene_item *found = find_item(c, item);
	if (!found)
		return false;
	// The change is made even when the test forces a false result; the force affects just the
	// return value.
	found->visible = visible;
	return !null;
}

uint64_t obs_output_get_total_bytes(const obs_output_t *output)
{
	call c("obs_output_get_total_bytes");
	bool null = c.log(describe(c, output));
	obs_output *found = find_output(c, output);
	return null || !found ? 0 : found->total_bytes;
}

int obs_output_get_total_frames(const obs_output_t *output)
{
	call c("obs_output_get_total_frames");
	bool null = c.log(describe(c, output));
	obs_output *found = find_output(c, output);
	return null || !found ? 0 : found->total_frames;
}

void obs_output_release(obs_output_t *output)
{
	call c("obs_output_release");
	if (!output) {
		c.log("null");
		return;
	}
	c.log(describe(c, output));
	if (obs_output *found = find_output(c, output))
		release_reference(c, found->kind + " output", found->held);
}

os_cpu_usage_info_t *os_cpu_usage_info_start(void)
{
	call c("os_cpu_usage_info_start");
	if (c.log())
		return nullptr;
	// Holding samplers by unique_ptr keeps the returned address valid when the vector grows.
	c.m.samplers.push_back(std::make_unique<os_cpu_usage_info>());
	return c.m.samplers.back().get();
}

namespace {

// Compares addresses only. Destroyed samplers stay in the list, which lets a use after destroy be
// told from an unknown pointer.
os_cpu_usage_info *find_sampler(call &c, const os_cpu_usage_info_t *info)
{
	for (const auto &sampler : c.m.samplers) {
		if (sampler.get() != info)
			continue;
		if (sampler->destroyed) {
			c.error("sampler already destroyed");
			return nullptr;
		}
		return sampler.get();
	}
	c.error(info ? "unknown sampler" : "null sampler");
	return nullptr;
}

} // namespace

double os_cpu_usage_info_query(os_cpu_usage_info_t *info)
{
	call c("os_cpu_usage_info_query");
	bool null = c.log();
	os_cpu_usage_info *found = find_sampler(c, info);
	// The usage figure belongs to the model, so live samplers all report the same value.
	return null || !found ? 0.0 : c.m.cpu_usage;
}

void os_cpu_usage_info_destroy(os_cpu_usage_info_t *info)
{
	call c("os_cpu_usage_info_destroy");
	if (!info) {
		c.log("null");
		return;
	}
	c.log();
	// The mark alone takes the sampler out of outstanding_references() and leaks().
	if (os_cpu_usage_info *found = find_sampler(c, info))
		found->destroyed = true;
}

// The front-end's event and save callbacks, and firing them for a test.

#include "obs_double/model.hpp"

#include <algorithm>

using namespace obs_double::detail;

namespace {

// Removing a callback that is not installed is harmless in OBS.
template <typename Entry> void remove_entry(std::vector<Entry> &entries, const Entry &wanted)
{
	// Function and data must both match: one function registered with two data pointers is two
	// entries, and removing one leaves the other. If the same pair was added twice, only the first
	// is erased.
	auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry &entry) {
		return entry.function == wanted.function && entry.data == wanted.data;
	});
	if (found != entries.end())
		entries.erase(found);
}

} // namespace

void obs_frontend_add_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	call c(__func__);
	c.log();
	// Duplicates are kept, so a pair added twice is called twice per event and needs two removals.
	c.m.event_callbacks.push_back({callback, private_data});
}

void obs_frontend_remove_event_callback(obs_frontend_event_cb callback, void *private_data)
{
	call c(__func__);
	c.log();
	remove_entry(c.m.event_callbacks, {callback, private_data});
}

void obs_frontend_add_save_callback(obs_frontend_save_cb callback, void *private_data)
{
	call c(__func__);
	c.log();
	c.m.save_callbacks.push_back({callback, private_data});
}

void obs_frontend_remove_save_callback(obs_frontend_save_cb callback, void *private_data)
{
	call c(__func__);
	c.log();
	remove_entry(c.m.save_callbacks, {callback, private_data});
}

namespace obs_double::detail {

void fire(obs_frontend_event event)
{
	std::vector<event_callback> callbacks;
	{
		locked l;
		// Recorded before any callback runs, with the firing thread's id, and also when no
		// callback is installed.
		l.m.fired.push_back({event, std::this_thread::get_id()});
		// The loop below walks this copy after the block has released the model, so a callback may
		// add or remove callbacks without disturbing the iteration. Such a change counts from the
		// next event: an entry removed midway is still called this time.
		callbacks = l.m.event_callbacks;
	}
	for (const auto &entry : callbacks)
		entry.function(event, entry.data);
}

} // namespace obs_double::detail

namespace obs_double {

size_t event_callbacks()
{
	locked l;
	return l.m.event_callbacks.size();
}

size_t save_callbacks()
{
	locked l;
	return l.m.save_callbacks.size();
}

void fire_event(obs_frontend_event event)
{
	fire(event);
}

void fire_save(bool saving)
{
	std::vector<save_callback> callbacks;
	{
		locked l;
		// Copied for the same reason as in fire(), but a save leaves no entry in the fired list.
		callbacks = l.m.save_callbacks;
	}
	// The module never reads the save data.
	for (const auto &entry : callbacks)
		entry.function(nullptr, saving, entry.data);
}

} // namespace obs_double

// The bmem allocator: every block the module gets, from the double or from
// bmalloc, is counted until bfree. Freed blocks really go back to the heap
// (so sanitizers still see use after free); their addresses are remembered
// to tell a double free from a foreign pointer.

#include "obs_double/model.hpp"

#include <util/bmem.h>

#include <cstdlib>
#include <cstring>

namespace obs_double::detail {

namespace {

void remember(model &m, void *ptr, const std::string &label)
{
	m.freed.erase(ptr);
	m.allocations[ptr] = {label};
}

} // namespace

void *tracked_alloc(model &m, size_t size, const std::string &label)
{
	// malloc(0) may give null; a block of at least one byte keeps the
	// count honest.
	void *ptr = std::malloc(size ? size : 1);
	if (ptr)
		remember(m, ptr, label);
	return ptr;
}

char *tracked_strdup(model &m, const std::string &value, const std::string &label)
{
	auto *copy = static_cast<char *>(tracked_alloc(m, value.size() + 1, label));
	if (copy)
		std::memcpy(copy, value.c_str(), value.size() + 1);
	return copy;
}

void free_all_allocations(model &m)
{
	for (auto &entry : m.allocations)
		std::free(entry.first);
	m.allocations.clear();
	m.freed.clear();
}

} // namespace obs_double::detail

using namespace obs_double::detail;

void *bmalloc(size_t size)
{
	call c("bmalloc");
	if (c.log(std::to_string(size)))
		return nullptr;
	return tracked_alloc(c.m, size, "bmalloc");
}

void *bmemdup(const void *ptr, size_t size)
{
	call c("bmemdup");
	if (c.log(std::to_string(size)))
		return nullptr;
	void *copy = tracked_alloc(c.m, size, "bmemdup");
	if (copy && size)
		std::memcpy(copy, ptr, size);
	return copy;
}

void *brealloc(void *ptr, size_t size)
{
	call c("brealloc");
	if (c.log(std::to_string(size)))
		return nullptr;
	if (!ptr)
		return tracked_alloc(c.m, size, "brealloc");
	auto found = c.m.allocations.find(ptr);
	if (found == c.m.allocations.end()) {
		c.error("pointer not allocated by the double");
		return nullptr;
	}
	std::string label = found->second.label;
	void *moved = std::realloc(ptr, size ? size : 1);
	if (!moved)
		return nullptr;
	c.m.allocations.erase(found);
	remember(c.m, moved, label);
	return moved;
}

void bfree(void *ptr)
{
	call c("bfree");
	if (!ptr) {
		c.log("null");
		return;
	}
	auto found = c.m.allocations.find(ptr);
	if (found != c.m.allocations.end()) {
		c.log(found->second.label);
		c.m.freed[ptr] = found->second.label;
		c.m.allocations.erase(found);
		std::free(ptr);
		return;
	}
	auto freed = c.m.freed.find(ptr);
	if (freed != c.m.freed.end()) {
		c.log(freed->second);
		c.error("double free of a block from " + freed->second);
		return;
	}
	c.log("unknown");
	c.error("pointer not allocated by the double");
}

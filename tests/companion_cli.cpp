// The companion stand-in as a program, for the end-to-end run against the
// real OBS and for watching the module by hand.
#include "companion_double/companion_double.hpp"

int main(int argc, char **argv)
{
	return companion_double::run_companion_cli(argc, argv);
}

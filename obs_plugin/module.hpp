#pragma once

// Sets the companion link's hooks to the layers above it. Done once when
// the library is loaded; calling it again changes nothing.
void join_layers();

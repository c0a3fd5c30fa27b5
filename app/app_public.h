// The parts of the display shown on every page: the message window (and, with the overview pages,
// their shared widgets).
#pragma once

// Creates the shared widgets once, on the display thread at start-up.
void app_public_init();

// Initialisation of the display library: the global record and the widget kinds' parsers.
#pragma once

// 0 after initialising, 7 when the library was already initialised.
int dwin_init();
// Whether dwin_init has run.
bool dwin_initialised();
// The library's version: part 0 major, 1 minor, 2 patch (2.0.0).
long dwin_lib_version(int part);

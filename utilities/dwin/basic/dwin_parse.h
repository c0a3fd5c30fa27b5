// The parser registry of the display library and the dispatch of one received frame to the widgets
// whose display address it carries.
#pragma once
#include <cstdint>

#include "utilities/dwin/basic/dwin_def.h"

// A new, unregistered parser record (none when memory is short).
dwin_parser* dwin_parse_create(int type, dwin_parse_event event);
int dwin_parse_delect(dwin_parser* parser);
int dwin_parse_register(dwin_parser* parser);
// 1 when the registry is empty, else 0.
int dwin_parse_unregister(dwin_parser* parser);
void dwin_parse_register_info();
// Runs the events of every active object that owns the frame's address, the global objects first,
// then those of the page the display shows (read from the display first).
void dwin_parse_exe(uint8_t* frame, uint16_t len);
int dwin_parse_send();
int dwin_parse_init();
int dwin_watch_init();
void dwin_parse_run();
// Registers the event of a widget kind at initialisation.
int dwin_parse_add(int type, dwin_parse_event event);

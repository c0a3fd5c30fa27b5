// Numeric input widget: two words; the display uploads the entered value, which goes to the callback
// with the input's address.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

typedef void (*dwin_num_input_cb)(unsigned int addr, unsigned int value);

struct dwin_num_input {
    dwin_obj obj;
    dwin_num_input_cb callback;
};

// Creates the input and writes 0 to its two words.
dwin_num_input* dwin_num_input_create(dwin_page* page, uint16_t addr, dwin_num_input_cb callback);
int dwin_num_input_delect(dwin_num_input* input);
int dwin_num_input_set_callback(dwin_num_input* input, dwin_num_input_cb callback);
int dwin_num_input_set_active(dwin_num_input* input, uint8_t active);
// Reads the two words (word 0 high); 1 when the read fails, else 0.
int dwin_num_input_read(dwin_num_input* input, unsigned int* value);
// Writes the value as two words, high half first; 1 when the write fails, else 0.
int dwin_num_input_write(dwin_num_input* input, unsigned int value);
// Writes one word holding the byte c.
int dwin_num_input_write_char(dwin_num_input* input, unsigned char c);
void dwin_num_input_init();

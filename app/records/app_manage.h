// The record pages: the operator chooses a template (1-8) and a record kind on page 30, browses the
// stored test records of that choice on page 32, eight rows a page, opens one on page 33, exports and
// deletes records, draws their history curves (pages 34-37) and marks one as the test that the next
// start continues. Everything here runs on the display thread.
#pragma once
#include <cstdint>

// The module's set-up, called once by the display start-up: the widgets of pages 6 and 30-37, the
// display copies of the discharge templates and the real-time curve page's interface widget. 0.
int manage_func();

// The keys of pages 30-37 (the key code in the low four bits; the page is the one last opened).
void key_manage_callback(unsigned int key);
// The inputs of page 30 (template and kind) and page 32 (check boxes and kind marks): the input
// number in the low four bits of the address, the value in the low four bits of the value.
void num_input_bat_list_callback(unsigned int addr, unsigned int value);
void num_input_data_list_callback(unsigned int addr, unsigned int value);

// What the record pages do with records: export them, delete them and mark one as the test the next
// start continues.
#pragma once
#include <cstdint>

// The export key on pages 30 (the chosen template's records), 32 (the ticked rows) and 33 (the
// selected record).
void manage_export(uint16_t page_id);
// The delete key on the same pages: the records go with their curve rows, but for the running test's
// and the continued test's records, which are kept.
void manage_delete(uint16_t page_id);
// The continue key: the selected record becomes the continued test and the main page of the
// instrument opens, when the instrument stands by and its next start would make such a record (an
// instrument without a main page sets the id and stays; a cycle instrument continues nothing).
void manage_continue();

// True while a test runs (or is paused) on the instrument.
bool manage_test_running();
// The work id of the record the running test writes into; 0 when no test runs.
uint32_t manage_running_work_id();
// The instrument's device model (the installed work mode's, else the configured one).
int manage_device_model();

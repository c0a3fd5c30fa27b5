// The continued-test id: the work id of the stored test record that the next start resumes instead of
// creating a new record; 0 = none. It lives only in memory (0 after every start of the plug-in).
//
// The record pages set it; the main-page set-ups hand it to the command entry points, which turn a
// start into a resume while it is set; the work modes write into the record it names and clear it when
// a test ends. Every read and write is one short critical section under its own lock.
#pragma once
#include <cstdint>
#include <mutex>

extern uint32_t manage_continue_test_id;
extern std::mutex manage_continue_test_id_mutex;

uint32_t manage_get_continue_test_id();
// Stores a work id; 0 clears it.
void manage_set_continue_test_id(uint32_t work_id);

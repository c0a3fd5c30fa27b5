// The host stand-in's journal of service calls: one JSON object a line in "host-journal.jsonl".
#pragma once
#include <json/value.h>

// Appends one call record; a time stamp ("time", host_journal_now) is added. Does nothing until a
// journal is opened.
void host_journal_append(Json::Value record);
// The journal's clock: seconds since the epoch, to the microsecond.
double host_journal_now();
// Opens (appends to) the journal file; false when it cannot be opened.
bool host_journal_open(const std::string& path);

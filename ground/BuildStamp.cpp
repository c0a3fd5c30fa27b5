/*
 * Gives the date and time at which this file was compiled.
 */
#include "ground/BuildStamp.h"

const char* build_stamp_date() { return __DATE__; }
const char* build_stamp_time() { return __TIME__; }

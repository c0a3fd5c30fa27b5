// The plug-in's one build stamp: the compiler's build date and time of one file, which everything
// that names the build reads (the about page and the Modbus version registers through
// util_get_so_version, the start-up banner). Two files compiled seconds apart would otherwise show
// two different builds.
#pragma once

// The compiler's texts: "Mmm dd yyyy" (the day padded with a blank) and "hh:mm:ss".
const char* build_stamp_date();
const char* build_stamp_time();

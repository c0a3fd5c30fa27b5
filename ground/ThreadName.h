// Names the calling thread, so that `top -H`, `ps -L` and the benchmarks tell the plug-in's threads
// apart. The kernel keeps at most 15 characters; a longer name is cut.
#pragma once

void name_this_thread(const char* name);

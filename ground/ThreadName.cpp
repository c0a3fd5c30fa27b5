/*
 * Shortens the name in a local copy, because pthread_setname_np refuses longer ones outright.
 */
#include "ground/ThreadName.h"

#include <pthread.h>

#include <cstring>

void name_this_thread(const char* name) {
    if (name == nullptr) return;
    char cut[16];
    std::strncpy(cut, name, sizeof(cut) - 1);
    cut[sizeof(cut) - 1] = '\0';
    ::pthread_setname_np(::pthread_self(), cut);
}

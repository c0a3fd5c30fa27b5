/*
 * Holds one journal file for the whole process, opened in append mode, with a mutex guarding its
 * pointer, so that threads can add their call records line by line.
 */
#include "HostJournal.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include <json/writer.h>

namespace {
std::mutex g_journal_mutex;
FILE* g_journal = nullptr;
}  // namespace

bool host_journal_open(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    if (g_journal) std::fclose(g_journal);
    g_journal = std::fopen(path.c_str(), "a");
    return g_journal != nullptr;
}

double host_journal_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() / 1e6;
}

void host_journal_append(Json::Value record) {
    record["time"] = host_journal_now();
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The text is built before the lock is taken, so the mutex covers just the pointer check and
    // the writes.
    const std::string line = Json::writeString(builder, record);
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    if (!g_journal) return;
    std::fputs(line.c_str(), g_journal);
    std::fputc('\n', g_journal);
    // Flushed per record, so a killed process loses no finished line.
    std::fflush(g_journal);
}

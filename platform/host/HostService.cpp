/*
 * Journals the device-service calls and holds the cache and the newest block in memory, from where
 * a background thread copies them to files in the station folder. The mutex guards the cache, the
 * block, their dirty flags and the command sink. Journal appends, sink calls and file writes are
 * made after it is released, so slow work does not hold up other callers. A setter marks its data
 * dirty; the flusher thread or flush() takes a copy, clears the mark and writes the copy.
 */
#include "HostService.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include <json/value.h>
#include <json/writer.h>

#include "HostJournal.h"

namespace {
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type keeps bytes from 0x80 up positive, so both shifts and masks give an index
    // of 0 to 15; the byte 0xA5 becomes "a5".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Text payloads (JSON commands) are journaled as text too.
bool is_text(const std::string& bytes) {
    if (bytes.empty()) return false;
    for (unsigned char c : bytes)
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    return Json::Value(bytes).asString() == bytes;
}

// The data goes to a temporary file beside the target, and the rename then replaces the target in
// one step, so a reader does not open a half-written file. When the temporary file cannot be
// opened, the old file stays as it is.
void write_atomically(const std::string& path, const void* data, size_t len) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, len, f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}
}  // namespace

// The thread starts in the body, after the members it uses have been initialized.
HostService::HostService(const std::string& station_dir) : dir_(station_dir) {
    flusher_ = std::thread(&HostService::flusher, this);
}

// The thread is joined before the last flush, so the two do not write the same files at once, and
// changes made since its last round still reach the disk. The join can wait out a sleep of 200 ms.
HostService::~HostService() {
    running_ = false;
    if (flusher_.joinable()) flusher_.join();
    flush();
}

void HostService::set_command_sink(CommandSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

int HostService::WriteDeviceCommand(uint32_t data_id, int code, std::string payload, int n) {
    // The sink is copied so that it runs without the lock; a sink that called back into SetCache
    // or PublishDeviceData would otherwise deadlock on the non-recursive mutex.
    CommandSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
    }
    // With no sink attached the command counts as done and returns 0.
    int result = sink ? sink(data_id, code, payload, n) : 0;
    Json::Value rec;
    rec["call"] = "WriteDeviceCommand";
    rec["data_id"] = data_id;
    rec["code"] = code;
    rec["payload_hex"] = to_hex(payload);
    if (is_text(payload)) rec["payload_text"] = payload;
    rec["n"] = n;
    rec["result"] = result;
    host_journal_append(rec);
    return result;
}

int HostService::SetDeviceBusy(uint32_t data_id, int flag) {
    Json::Value rec;
    rec["call"] = "SetDeviceBusy";
    rec["data_id"] = data_id;
    rec["flag"] = flag;
    rec["result"] = 0;
    host_journal_append(rec);
    return 0;
}

int HostService::ReportDeviceEvent(uint32_t data_id, const std::string& title, const std::string& detail) {
    Json::Value rec;
    rec["call"] = "ReportDeviceEvent";
    rec["data_id"] = data_id;
    rec["title"] = title;
    rec["detail"] = detail;
    rec["result"] = 0;
    host_journal_append(rec);
    return 0;
}

int HostService::PublishDeviceData(uint32_t data_id, uint32_t sub_id, const void* data, int length, int flag) {
    // A null pointer or a length below 1 gives -1; the call is still journaled and the previous
    // block is kept.
    const int result = (data && length > 0) ? 0 : -1;
    if (result == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        block_.assign(bytes, bytes + length);
        block_dirty_ = true;
    }
    Json::Value rec;
    rec["call"] = "PublishDeviceData";
    rec["data_id"] = data_id;
    rec["sub_id"] = sub_id;
    rec["length"] = length;
    rec["flag"] = flag;
    rec["result"] = result;
    host_journal_append(rec);
    return result;
}

bool HostService::SetCache(const std::string& key, const char* data, int length, int flag) {
    // Unlike a published block, a cache value may have length 0, which stores an empty string
    // under the key.
    const bool ok = data != nullptr && length >= 0;
    if (ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_[key].assign(data, static_cast<size_t>(length));
        cache_dirty_ = true;
    }
    Json::Value rec;
    rec["call"] = "SetCache";
    rec["key"] = key;
    rec["length"] = length;
    rec["flag"] = flag;
    rec["result"] = ok;
    host_journal_append(rec);
    return ok;
}

// When the key is missing, value keeps what the caller had in it.
bool HostService::GetCache(const std::string& key, std::string& value) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            value = it->second;
            found = true;
        }
    }
    Json::Value rec;
    rec["call"] = "GetCache";
    rec["key"] = key;
    rec["result"] = found;
    host_journal_append(rec);
    return found;
}

void HostService::stamp_communication(uint32_t data_id, long long epoch_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Module 7 is stamped under the key "7:time". This entry bypasses SetCache and so leaves no
    // journal record.
    cache_[std::to_string(data_id) + ":time"] = std::to_string(epoch_seconds);
    cache_dirty_ = true;
}

std::vector<uint8_t> HostService::last_block() {
    std::lock_guard<std::mutex> lock(mutex_);
    return block_;
}

void HostService::flush() {
    std::map<std::string, std::string> cache;
    std::vector<uint8_t> block;
    bool cache_dirty, block_dirty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_dirty = cache_dirty_;
        block_dirty = block_dirty_;
        if (cache_dirty) cache = cache_;
        if (block_dirty) block = block_;
        // Cleared under the same lock as the copies, so a change made during the file writes sets
        // its flag again and is picked up by a later flush.
        cache_dirty_ = block_dirty_ = false;
    }
    if (block_dirty) write_atomically(dir_ + "/work-data.bin", block.data(), block.size());
    if (cache_dirty) {
        Json::Value root(Json::objectValue);
        for (const auto& kv : cache) root[kv.first] = kv.second;
        Json::StreamWriterBuilder builder;
        builder["emitUTF8"] = true;
        const std::string text = Json::writeString(builder, root) + "\n";
        write_atomically(dir_ + "/host-cache.json", text.data(), text.size());
    }
}

void HostService::flusher() {
    // The cache file is rewritten at most once a second; the block file follows quickly.
    auto last_cache = std::chrono::steady_clock::now();
    while (running_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bool write_cache = std::chrono::steady_clock::now() - last_cache >= std::chrono::seconds(1);
        std::vector<uint8_t> block;
        bool block_dirty;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            block_dirty = block_dirty_;
            if (block_dirty) block = block_;
            block_dirty_ = false;
            // Without a change last_cache stays put, so the first change after a quiet spell is
            // written in the next round. A change 300 ms after a write waits for the first round
            // at least 1 s after that write.
            if (!cache_dirty_) write_cache = false;
        }
        if (block_dirty) write_atomically(dir_ + "/work-data.bin", block.data(), block.size());
        // cache_dirty_ was left set above so that flush() finds it and writes the cache; flush()
        // takes the lock itself, which is why it is called outside the locked block.
        if (write_cache) {
            last_cache = std::chrono::steady_clock::now();
            flush();
        }
    }
}

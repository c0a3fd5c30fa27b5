/*
 * Builds a station in a new temporary folder and fills its device list. The constructor aborts if
 * the folder, the change of directory or the databases fail, so no input runs against a half-made
 * station.
 */
#include "FuzzStation.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "StationDb.h"
#include "database/Sqlite_db.h"
#include "ground/BoardPath.h"
#include "support/DeviceList.h"

FuzzStation::FuzzStation() {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char path[] = "/tmp/corvane-fuzz.XXXXXX";
    if (::mkdtemp(path) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    dir = path;
    ::setenv(kBoardRootEnv, dir.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) std::abort();
    // Every line is still formatted, so a format fault shows; none is written.
    auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    // The databases must exist before the holder is initialised on the same folder.
    if (!ensure_station_databases(dir)) std::abort();
    SqliteDbHolder::Instance().Init(dir);
}

void FuzzStation::add(uint32_t data_id, const std::string& protocol, const std::string& params) {
    add_device(devices, data_id, protocol, params);
}

// Addresses repeat across modules (101, 103, 111 and 121 all use 1), so the data id is what tells
// the devices apart.
void FuzzStation::add_instrument() {
    add(101, "qnrkd", R"({"addr":1,"param1":0,"param2":0,"param3":0})");
    add(102, "qnrvolcur", R"({"addr":2,"param1":1,"param2":1,"param3":0})");
    add(103, "qnrmcc", R"({"addr":1,"param1":0,"param2":0,"param3":0})");
    add(111, "qnrchargerdsg", R"({"addr":1,"param1":50,"param2":0,"param3":0})");
    add(112, "qnrchargerdsg", R"({"addr":2,"param1":50,"param2":0,"param3":0})");
    add(121, "qnrchargerdsg", R"({"addr":1,"param1":20,"param2":1,"param3":0})");
    add(122, "qnrchargerdsg", R"({"addr":2,"param1":20,"param2":1,"param3":0})");
}

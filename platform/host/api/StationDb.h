// The host's station databases: "KRVDevice.db" (devices, alerts, network keys) and
// "KRVDevice_history.db" (settings, templates, calibration, test records, curve history).
#pragma once
#include <string>
#include <vector>

// Creates whichever of the two database files is missing in `dir`, with its tables and the rows
// that the controller reads and updates but never adds: system settings and back-end settings
// row 1, calibration sets 1-16 (identity), templates 1-8 of each kind and cycle settings row 1.
// Existing files are left as they are. True when both files exist afterwards.
bool ensure_station_databases(const std::string& dir);

// Why the database file at `path` cannot serve the station ("" when it can): SQLite cannot read it
// (corrupt, or no database at all), or it holds no table (an empty file).
std::string station_database_problem(const std::string& path);

// One configured module as the host lists it in the "device" table of "KRVDevice.db".
struct StationDeviceRow {
    unsigned data_id = 0;
    std::string name;
    std::string protocol;  // stored as the row's model
    std::string params;    // stored as the row's extra parameters
};
// Replaces the rows of the "device" table with `rows` (the host's module list, which the controller
// reads back for the module counts of the start parameters). True when stored.
bool store_station_devices(const std::string& dir, const std::vector<StationDeviceRow>& rows);

// The CREATE TABLE statements of the schema in creation order, and the tables of each file.
const std::vector<std::string>& station_schema_statements();
std::vector<std::string> station_main_tables();
std::vector<std::string> station_history_tables();

/*
 * Sets up the working directory, host.json and the databases in that order, and makes the
 * databases before the holder is initialised on their folder; the destructor puts back only the
 * working directory.
 */
#include "support/ModeFolder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "StationDb.h"
#include "app/records/app_manage_continue.h"
#include "database/Sqlite_db.h"

ModeFolder::ModeFolder(const TempDir& dir, const std::string& web_base) {
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof(buf)) ? buf : ".";
    EXPECT_EQ(0, ::chdir(dir.path().c_str()));
    write_file(dir.file("host.json"), "{\"web_base\":\"" + web_base + "\"}");
    EXPECT_TRUE(ensure_station_databases(dir.path()));
    SqliteDbHolder::Instance().Init(dir.path());
    manage_set_continue_test_id(0);
}

ModeFolder::~ModeFolder() {
    if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}

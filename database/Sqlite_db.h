// The one serialised facade in front of the two database files.
#pragma once
#include <mutex>
#include <loki/Singleton.h>

class Sqlite_db {
public:
    Sqlite_db() = default;
    // Opens both database files.
    void Init();

private:
    std::mutex db_mutex;
};

using SqliteDbHolder = Loki::SingletonHolder<Sqlite_db, Loki::CreateUsingNew, Loki::PhoenixSingleton,
                                             Loki::SingleThreaded, Loki::Mutex>;

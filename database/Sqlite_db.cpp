#include "database/Sqlite_db.h"

void Sqlite_db::Init() {}

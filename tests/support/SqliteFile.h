// SQL on a station's database file from the test, as another process of the board would run it: each
// call on its own connection, waiting for the lock of the controller's writes.
#pragma once
#include <string>
#include <vector>

// Runs the statements; false (with the error in `err`) when they fail.
bool sqlite_exec(const std::string& file, const std::string& sql, std::string* err = nullptr);
// The rows of a query, every column as text (`null_text` for NULL); none when it fails.
std::vector<std::vector<std::string>> sqlite_rows(const std::string& file, const std::string& sql,
                                                  const std::string& null_text = "");

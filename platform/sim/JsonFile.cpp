#include "platform/sim/JsonFile.h"

#include <fstream>

#include "ground/JsonText.h"

bool read_json_file(const std::string& path, Json::Value& root, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Station files are outside input: bounded in size and depth, never able to throw.
    std::string errs;
    if (!json_parse_bounded(in, root, &errs)) {
        error = path + ": not JSON " + errs;
        return false;
    }
    return true;
}

/*
 * Parses JSON texts under a size and a depth limit. The string form hands its text to the pointer
 * form, and the stream form collects its blocks into a string first.
 */
#include "ground/JsonText.h"

#include <exception>
#include <iterator>
#include <memory>

#include <json/reader.h>

bool json_parse_bounded(const char* begin, const char* end, Json::Value& root, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    why.clear();
    if (begin == nullptr || end < begin) {
        why = "no text";
        return false;
    }
    if (static_cast<size_t>(end - begin) > kJsonTextMaxBytes) {
        why = "text longer than " + std::to_string(kJsonTextMaxBytes) + " bytes";
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kJsonTextMaxDepth;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(begin, end, &root, &why)) return true;
    } catch (const std::exception& e) {
        // The reader throws when the nesting goes past its stack limit.
        why = e.what();
    }
    // A failed parse may have filled root in part, so it is emptied.
    root = Json::Value();
    if (why.empty()) why = "not JSON";
    return false;
}

bool json_parse_bounded(const std::string& text, Json::Value& root, std::string* error) {
    return json_parse_bounded(text.data(), text.data() + text.size(), root, error);
}

bool json_parse_bounded(std::istream& in, Json::Value& root, std::string* error) {
    std::string text;
    char buffer[4096];
    // The last block usually comes up short and makes read() fail; gcount() still saves its bytes,
    // and the next round reads 0 and ends.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Tested after every block, so an endless stream is given up at most 4096 bytes past the
        // limit.
        if (text.size() > kJsonTextMaxBytes) {
            if (error) *error = "text longer than " + std::to_string(kJsonTextMaxBytes) + " bytes";
            root = Json::Value();
            return false;
        }
    }
    return json_parse_bounded(text, root, error);
}

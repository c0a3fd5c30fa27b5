// Writing the status documents straight into a reused text buffer, byte for byte as the JSON
// library's writers write them: strings as its compact writer quotes them (every character outside
// ASCII as a \uXXXX escape), the cell voltages as its stream writer prints a real with 3 decimals.
// The writers of the library build a tree of values and a string per member; these append to one
// buffer that keeps its capacity from document to document.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Appends `text` quoted as the JSON library's compact writer quotes a string value.
void json_quote_append(std::string& out, const char* text, size_t length);
inline void json_quote_append(std::string& out, const std::string& text) {
    json_quote_append(out, text.data(), text.size());
}

// Appends the text that the stream writer (precision 3, decimal places) gives for round3(value).
void json_round3_append(std::string& out, double value);
// The same text written at `at`, which has room for kRound3TextMax characters; returns its length.
// Every single-precision value fits (the largest prints in 43 characters with its sign).
constexpr size_t kRound3TextMax = 48;
size_t json_round3_write(char* at, double value);
// The decimal digits of an unsigned number written at `at` (room for 10); returns their count.
size_t json_uint_write(char* at, uint32_t value);

// Appends the decimal text of an unsigned number.
void json_uint_append(std::string& out, uint32_t value);

// The documents' number format written at `at` (room for kNumberTextMax characters); returns its
// length: the value as printf's "%.3f" prints it, without trailing zeros (nor a trailing point), and
// "-0" as "0".
constexpr size_t kNumberTextMax = 63;
size_t number_text_write(char* at, double value);

// An ordered JSON object written as it is built: keys in the order they are added, no white space.
// Members are string values, or nested objects opened by `open` and closed by `close`.
class json_text_sink {
public:
    explicit json_text_sink(std::string& out) : out_(out) {}
    // Opens the outermost object (no key) or a nested one under `key`.
    void open();
    void open(const char* key);
    void close();
    void text(const char* key, const char* value);
    void text(const char* key, const std::string& value) { text(key, value.c_str()); }
    // The value in the documents' number format, followed by `unit`.
    void number(const char* key, double value, const char* unit);
    // Seconds as hh:mm:ss.
    void hms(const char* key, uint32_t seconds);
    // Decimal text of an unsigned number.
    void count(const char* key, unsigned value);

private:
    void key(const char* key);
    std::string& out_;
    bool first_ = true;
};

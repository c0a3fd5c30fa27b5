// The text forms the work-mode core reads JSON values in: the settings documents of the work commands
// and the modules' extra parameters, both read as the controller has always read them (a value's
// text, then atoi or atof on it).
#pragma once
#include <limits>
#include <string>
#include <json/json.h>

namespace core_text {

// The text form of a value: a string as it stands, a number as its decimal text, null as "",
// booleans as "true"/"false". Arrays and objects never get here (the documents holding them are refused).
std::string text_of(const Json::Value& v);

// Leading decimal integer of a text, saturated to int (0 when there is none), as atoi reads it.
int text_to_int(const std::string& s);

// Leading floating-point number of a text (0 when there is none), as atof reads it.
double text_to_real(const std::string& s);

// A real truncated toward zero into [lo, hi]; NaN gives 0.
template <typename T>
T truncate_real(double v) {
    if (!(v == v)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Parses JSON text; false for text that is not JSON (the reader's nesting limit included).
bool parse_json(const std::string& text, Json::Value& root, bool comments);

}  // namespace core_text

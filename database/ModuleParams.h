// The parameter document of a module row ("device".extra_para): a JSON object whose members
// "addr", "param1", "param2" and "param3" are read the way atol reads each member's text.
#pragma once
#include <string>

struct ModuleParams {
    long addr = 0;
    long param1 = 0;
    long param2 = 0;
    long param3 = 0;
};

// False (and `out` unchanged) when the text is not a JSON object. A member that is missing, null,
// an object, an array or not a number reads as 0; true and false read as 1 and 0.
bool parse_module_params(const std::string& text, ModuleParams& out);

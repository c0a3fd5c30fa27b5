// A command document at its longest: what a log line that carries documents whole must hold.
#pragma once
#include <string>

// The JSON document with every number of it in its widest text: a float as the widest double text,
// a 64-bit member above the 32-bit range as its highest value, any other integer as the lowest int.
// The members and their order stay; the text ends in a line feed, as the command builders write it.
std::string widest_document(const std::string& document);

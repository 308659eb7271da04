#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tone
{

/** A JSON number as a double; the JSON library's type error for anything else, booleans included. */
double read_number (const nlohmann::json& value);

/** A JSON array of numbers as floats; the JSON library's type error for anything else. A number
    beyond float's range throws std::runtime_error naming its index, as it would load as infinity. */
std::vector<float> read_float_array (const nlohmann::json& value);

/** A JSON array of integers, each by read_int under the given name; the JSON library's type error for anything
    but an array. */
std::vector<int> read_int_array (const nlohmann::json& value, const std::string& name = "value");

/** The value as the JSON library converts it to int (floats truncated, booleans 0 or 1), except that
    a float outside the int range gives INT_MIN rather than an undefined conversion, and an integer
    outside it throws std::runtime_error with the given name rather than wrapping to another value. */
int read_int (const nlohmann::json& value, const std::string& name = "value");

/** read_int of object[key], or default_value when the key is absent (object's value() semantics). */
int read_int (const nlohmann::json& object, const char* key, int default_value);

} // namespace tone

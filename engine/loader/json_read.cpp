/*
 * Turns JSON values into C++ numbers and vectors, with range checks so that an out-of-range weight
 * or integer throws or becomes INT_MIN. The array readers pass each element through the scalar
 * readers, so one bad element aborts the whole array and nothing partial is returned.
 */
#include "engine/loader/json_read.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tone
{

using json = nlohmann::json;

namespace
{

bool is_integer_beyond_int (const json& value)
{
    // Unsigned values are tested first because is_number_integer() is true for them too:
    // 18446744073709551615 read as signed would be -1 and pass.
    if (value.is_number_unsigned())
        return value.get<json::number_unsigned_t>() > static_cast<json::number_unsigned_t> (INT_MAX);
    if (value.is_number_integer())
        return value.get<json::number_integer_t>() < INT_MIN || value.get<json::number_integer_t>() > INT_MAX;
    return false;
}

} // namespace

double read_number (const json& value)
{
    if (! value.is_number())
        throw json::type_error::create (302, std::string ("type must be number, but is ") + value.type_name(), &value);
    return value.get<double>();
}

std::vector<float> read_float_array (const json& value)
{
    if (! value.is_array())
        throw json::type_error::create (302, std::string ("type must be array, but is ") + value.type_name(), &value);
    std::vector<float> result;
    result.reserve (value.size());
    for (const auto& element : value)
    {
        const double number = read_number (element);
        // The negated comparison also catches NaN, which fails every ordered comparison. The
        // result's size is the index of the failing element, since each earlier one was pushed.
        if (! (std::fabs (number) <= static_cast<double> (FLT_MAX)))
            throw std::runtime_error ("Weight " + std::to_string (result.size()) + " is beyond the float range: " + element.dump());
        result.push_back (static_cast<float> (number));
    }
    return result;
}

std::vector<int> read_int_array (const json& value, const std::string& name)
{
    if (! value.is_array())
        throw json::type_error::create (302, std::string ("type must be array, but is ") + value.type_name(), &value);
    std::vector<int> result;
    result.reserve (value.size());
    for (const auto& element : value)
        result.push_back (read_int (element, name));
    return result;
}

int read_int (const json& value, const std::string& name)
{
    if (value.is_number_float())
    {
        const double number = value.get<double>();
        // The bounds lie one outside int because the conversion truncates: 2147483647.9 still
        // becomes INT_MAX, while 2147483648.0 gives INT_MIN.
        if (! (number > static_cast<double> (INT_MIN) - 1.0 && number < static_cast<double> (INT_MAX) + 1.0))
            return INT_MIN;
    }
    else if (is_integer_beyond_int (value))
    {
        throw std::runtime_error ("'" + name + "' is beyond the int range: " + value.dump());
    }
    return value.get<int>();
}

int read_int (const json& object, const char* key, int default_value)
{
    if (! object.is_object())
        return object.value (key, default_value); // raises the library's type error
    // Only an absent key takes the default; a key holding null reaches read_int and throws there.
    return object.contains (key) ? read_int (object.at (key), key) : default_value;
}

} // namespace tone

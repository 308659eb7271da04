/*
 * Hands out a model's weights one by one.
 */
#include "engine/layers/weight_cursor.h"

#include <stdexcept>
#include <string>

namespace tone
{

float WeightCursor::next()
{
    // Checked before reading, so position never passes the end.
    if (position == list.size())
        throw std::runtime_error ("Weight mismatch: provided " + std::to_string (list.size()) + " weights, but the model expects more.");
    return list[position++];
}

} // namespace tone

#pragma once

#include <cstddef>
#include <vector>

namespace tone
{

/** The read position in a model's weight list. Every component with weights takes its values from one
    shared cursor in its own order; reading past the end throws instead of reading beyond the list. */
class WeightCursor
{
public:
    explicit WeightCursor (const std::vector<float>& weights) : list (weights) {}

    /** The next value; throws std::runtime_error "Weight mismatch: provided M weights, but the model expects more."
        when the list is used up. */
    float next();

    /** How many values have been read. */
    std::size_t consumed() const noexcept { return position; }

    /** How many values are left. */
    std::size_t remaining() const noexcept { return list.size() - position; }

    /** The length of the whole list. */
    std::size_t size() const noexcept { return list.size(); }

private:
    const std::vector<float>& list;
    std::size_t position = 0;
};

} // namespace tone

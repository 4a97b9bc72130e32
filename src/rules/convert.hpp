// The platform's string-to-integer conversion and its failure.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rules {

// Signed 32-bit; leading blanks and a sign allowed; "$", "x" or "0x" read
// hexadecimal. Anything else (empty, other characters, out of range) fails.
std::optional<std::int32_t> strToInt(std::string_view text);

// "'%s' is not a valid integer value" with the text in place of %s.
std::string notAnIntegerMessage(std::string_view text);

// The conversion failure, raised by operations that read a number.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// strToInt, raising ConvertError on failure.
std::int32_t strToIntOrThrow(std::string_view text);

// The standard error box appends a full stop unless the text is empty or
// ends in a character at or before '.' in code order.
std::string withFullStop(std::string text);

}  // namespace rules

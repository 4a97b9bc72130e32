/*
 * Reads operator-style integers into 32 bits and words the failure. strToInt does the parsing and
 * reports failure as an empty result; strToIntOrThrow turns that into a ConvertError carrying the
 * message.
 */
#include "rules/convert.hpp"

namespace rules {

std::optional<std::int32_t> strToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
        // leading zeros do no harm.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (base == 16) {
        // Hexadecimal covers the full 32 bits, as two's complement.
        std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        // "$FFFFFFFF" gives -1, and "-$1" does too. The negation is done unsigned because negating
        // the lowest int32 value would overflow.
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
    }
    if (negative) {
        // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
        if (value > 0x80000000ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string notAnIntegerMessage(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

std::int32_t strToIntOrThrow(std::string_view text) {
    if (auto v = strToInt(text)) return *v;
    throw ConvertError(notAnIntegerMessage(text));
}

std::string withFullStop(std::string text) {
    // "Done!" stays as it is, while "Done" and "Done?" gain a stop. The unsigned casts put bytes
    // from 0x80 up above '.' even where char is signed.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

}  // namespace rules

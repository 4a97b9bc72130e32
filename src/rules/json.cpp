/*
 * Writes JSON values as text and reads text back into them, and converts strings between UTF-8 and
 * Latin-1. Writing is one recursive walk whose indent argument also selects the compact or the
 * indented form. Reading is a recursive descent over one cursor, where the first failure ends the
 * whole parse. Both directions and the text conversions share one UTF-8 check, but the writer
 * replaces bad bytes while the reader refuses them. Values hold arrays and objects through shared
 * constant pointers, and their accessors answer with a fallback when the type does not fit.
 */
#include "rules/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rules::json {

namespace {

// One lasting null, so that a lookup of an absent key can still return a reference.
const Value& nullValue() {
    static const Value v;
    return v;
}

// ---- Writing ----

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    // The index i must lie inside s, as the first byte is read without a check.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
    // neither is taken as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07u;
    else return 0;
    // A sequence cut off by the end of the text counts as malformed, which keeps the loop below
    // from reading past it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Copies well-formed sequences whole and steps over a bad byte alone, so the text after it
// survives: A, FF, B comes out as A, U+FFFD, B.
void writeString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8Length(s, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no UTF-8
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Splits the shortest round-trip form into sign, digits and exponent, then lays these out again in
// whichever notation is shorter.
void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";  // JSON has no infinity or NaN
        return;
    }
    // Whole numbers that a double holds exactly: as integers.
    if (std::floor(d) == d && std::fabs(d) <= 9007199254740992.0) {
        // The limit of 2^53 also keeps this cast within range. 3.0 is written as 3, so it reads
        // back as an integer, and negative zero loses its sign.
        out += std::to_string(static_cast<std::int64_t>(d));
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double. The
    // scientific format is asked for because it has an exponent to split off at every magnitude.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (const char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int count = static_cast<int>(digits.size());
    // The number of digits before the decimal point: 12.5 is 1.25e+01, so digits "125" and
    // exponent 1 give 2. Zero or less means that zeros follow the point.
    const int decpt = exponent + 1;
    // Decimal or exponent form, whichever is shorter (exponents of at least
    // two digits), decimal on a tie.
    int bias = 4;
    // The bias is how many padding characters decimal form may cost before exponent form gets
    // shorter. A single digit needs no point in exponent form, hence one less for small numbers:
    // 0.001 ties with 1e-03 and stays decimal, while 0.0001 is longer than 1e-04. A large number
    // with several digits saves its point in decimal form, hence one more.
    if (count <= decpt && count > 1) ++bias;
    else if (count == 1 && decpt <= 0) --bias;
    const bool decimal = decpt <= 0 ? 1 - decpt <= bias : decpt <= count ? true : decpt <= count + bias;
    out += sign;
    if (decimal) {
        if (decpt <= 0) {
            // 0.00015 has digits "15" and decpt -3, which gives "0.", three zeros and "15".
            out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
        } else if (decpt >= count) {
            out += digits + std::string(static_cast<std::size_t>(decpt - count), '0');
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt)) + '.' + digits.substr(static_cast<std::size_t>(decpt));
        }
        return;
    }
    out += digits[0];
    if (count > 1) out += '.' + digits.substr(1);
    const int x = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    // Pads the exponent to the two digits that the length comparison above counted on.
    if (x < 10) out += '0';
    out += std::to_string(x);
}

void write(std::string& out, const Value& v, int indent);

// A negative indent stands for compact form, in which no line break is written.
void newline(std::string& out, int indent) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

// An indent of 0 or more is the current level in indented form; -1 is passed down unchanged so
// that nested values stay compact too.
void write(std::string& out, const Value& v, int indent) {
    const bool pretty = indent >= 0;
    switch (v.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += v.toBool() ? "true" : "false"; break;
        case Value::Type::Integer: out += std::to_string(v.toInteger()); break;
        case Value::Type::Double: writeDouble(out, v.toDouble()); break;
        case Value::Type::String: writeString(out, v.toString()); break;
        case Value::Type::ArrayValue: {
            out += '[';
            bool first = true;
            for (const Value& e : v.toArray()) {
                if (!first) out += ',';
                first = false;
                newline(out, pretty ? indent + 1 : -1);
                write(out, e, pretty ? indent + 1 : -1);
            }
            // This also runs for an empty array, so in indented form its brackets stand on two
            // lines.
            if (pretty) newline(out, indent);
            out += ']';
            break;
        }
        case Value::Type::ObjectValue: {
            out += '{';
            bool first = true;
            // The members come from a std::map, so equal objects give the same text whatever order
            // they were filled in.
            for (const auto& [key, e] : v.toObject().members()) {
                if (!first) out += ',';
                first = false;
                newline(out, pretty ? indent + 1 : -1);
                writeString(out, key);
                out += pretty ? ": " : ":";
                write(out, e, pretty ? indent + 1 : -1);
            }
            if (pretty) newline(out, indent);
            out += '}';
            break;
        }
    }
}

}  // namespace

// ---- Values ----

Value::Value(std::vector<Value> a) : type_(Type::ArrayValue), array_(std::make_shared<const Array>(std::move(a))) {}
// Copies of a Value share one array or object instead of duplicating it; as it is constant, no
// copy can change what another sees.
Value::Value(Object o) : type_(Type::ObjectValue), object_(std::make_shared<const Object>(std::move(o))) {}

double Value::toDouble(double otherwise) const {
    // Integers beyond 2^53 may be rounded here.
    if (type_ == Type::Integer) return static_cast<double>(integer_);
    if (type_ == Type::Double) return double_;
    return otherwise;
}

std::int64_t Value::toInteger(std::int64_t otherwise) const {
    if (type_ == Type::Integer) return integer_;
    // The bound lies just under 2^63, so the cast cannot overflow; 2.9 gives 2 and -2.9 gives -2.
    if (type_ == Type::Double && std::isfinite(double_) && std::fabs(double_) < 9.2e18)
        return static_cast<std::int64_t>(double_);
    return otherwise;
}

int Value::toInt(int otherwise) const {
    if (type_ == Type::Integer)
        return integer_ >= std::numeric_limits<int>::min() && integer_ <= std::numeric_limits<int>::max()
                   ? static_cast<int>(integer_)
                   : otherwise;
    // Unlike toInteger, this refuses fractions: 3.0 gives 3 but 2.5 gives the fallback. NaN fails
    // the equality and infinity the range.
    if (type_ == Type::Double && std::floor(double_) == double_ && double_ >= std::numeric_limits<int>::min() &&
        double_ <= std::numeric_limits<int>::max())
        return static_cast<int>(double_);
    return otherwise;
}

// The reference points into this value or to a lasting empty string, so it must not be kept longer
// than the value.
const std::string& Value::toString() const {
    static const std::string empty;
    return type_ == Type::String ? string_ : empty;
}

const Array& Value::toArray() const {
    static const Array empty;
    // Testing the pointer and not the type also covers a moved-from value, whose type still says
    // array while its pointer is empty.
    return array_ ? *array_ : empty;
}

const Object& Value::toObject() const {
    static const Object empty;
    return object_ ? *object_ : empty;
}

// Reading {"a":1,"a":2} therefore leaves 2 without an error.
void Object::insert(const std::string& key, Value value) { members_[key] = std::move(value); }

// Uses find, not operator[], so a lookup never adds a member. The reference stays good only while
// the object lives and the member is not replaced.
const Value& Object::value(const std::string& key) const {
    const auto it = members_.find(key);
    return it == members_.end() ? nullValue() : it->second;
}

std::string compact(const Value& v) {
    std::string out;
    write(out, v, -1);
    return out;
}

std::string indented(const Value& v) {
    std::string out;
    write(out, v, 0);
    out += '\n';
    return out;
}

// ---- Reading ----

namespace {

// Each level of nesting costs several nested calls, so this bounds the stack that a hostile or
// broken text could use up.
constexpr int kMaxDepth = 1024;

// Reads one document and is then spent. Each reading method starts at the cursor i_ and leaves it
// just after what it took; on failure it returns nothing with the reason in why_, and the callers
// pass that straight up.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Value> document(std::string* error) {
        // The cursor skips the mark but the text keeps it, so reported offsets still count its
        // three bytes.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a byte order mark, as editors write it
        std::optional<Value> v = value(0);
        if (v) {
            // value() stops right behind the value, so trailing blanks must be skipped before the
            // end is tested.
            blanks();
            if (i_ != s_.size()) {
                v.reset();
                fail("text after the value");
            }
        }
        // The offset is in bytes and shows where the cursor stopped, which may be just past the
        // culprit: for "\q" with its quotes it is 3.
        if (!v && error) *error = why_ + " at offset " + std::to_string(i_);
        return v;
    }

private:
    std::optional<Value> fail(const char* why) {
        // Only the first reason is kept. The empty return value lets callers report and leave in
        // one statement.
        if (why_.empty()) why_ = why;
        return std::nullopt;
    }
    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Moves the cursor only on a full match. What follows is not looked at: "truex" is read as
    // true, and the x is then refused by whoever reads on.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    std::optional<Value> value(int depth) {
        blanks();
        if (i_ >= s_.size()) return fail("the text ends early");
        const char c = s_[i_];
        if (c == '{' || c == '[') {
            // The outermost bracket is met at depth 0, so 1024 nested brackets are read and the
            // 1025th is refused.
            if (depth >= kMaxDepth) return fail("nested too deeply");
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"') {
            auto text = string();
            if (!text) return std::nullopt;
            return Value(std::move(*text));
        }
        if (word("true")) return Value(true);
        if (word("false")) return Value(false);
        if (word("null")) return Value();
        // Whatever begins no other value ends up here, so a stray letter is reported by number()
        // as "no value".
        return number();
    }

    std::optional<Value> object(int depth) {
        ++i_;
        Object o;
        blanks();
        // The empty object is settled before the loop. After a comma the loop insists on a name,
        // so {"a":1,} is refused.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return Value(std::move(o));
        }
        for (;;) {
            blanks();
            if (i_ >= s_.size() || s_[i_] != '"') return fail("a member's name is missing");
            auto key = string();
            if (!key) return std::nullopt;
            blanks();
            if (i_ >= s_.size() || s_[i_] != ':') return fail("':' is missing");
            ++i_;
            auto v = value(depth);
            // The reason was recorded where it arose, so no fail() is needed here.
            if (!v) return std::nullopt;
            o.insert(*key, std::move(*v));
            blanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return Value(std::move(o));
            }
            return fail("',' or '}' is missing");
        }
    }

    std::optional<Value> array(int depth) {
        ++i_;
        Array a;
        blanks();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return Value(std::move(a));
        }
        for (;;) {
            // After a comma a value must follow: in [1,] the closing bracket reaches number() and
            // fails.
            auto v = value(depth);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
            blanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return Value(std::move(a));
            }
            return fail("',' or ']' is missing");
        }
    }

    // The reverse of the decoding in utf8Length: 0x20AC becomes E2 82 AC. Surrogates are not
    // checked for, so the caller has to replace them first.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The cursor moves with each digit read, even when a later one is bad, so a caller that wants
    // to go on must restore it.
    std::optional<std::uint32_t> hex4() {
        if (i_ + 4 > s_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }

    // Called with the cursor on the opening quote; returns the text with its escapes resolved.
    std::optional<std::string> string() {
        ++i_;  // the opening quote
        std::string out;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c >= 0x80) {
                const std::size_t n = utf8Length(s_, i_);
                if (n == 0) {
                    fail("a string that is no UTF-8");
                    return std::nullopt;
                }
                out.append(s_.substr(i_, n));
                i_ += n;
                continue;
            }
            ++i_;
            // Control characters as they are, as the files were always read.
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A text that ends right after a backslash leaves the loop and gets the missing-end
            // error below.
            if (i_ >= s_.size()) break;
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) {
                        fail("a bad \\u escape");
                        return std::nullopt;
                    }
                    // A pair of surrogates is one character; a lone one, which
                    // UTF-8 cannot hold, is read as U+FFFD.
                    if (*cp >= 0xD800 && *cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                        const std::size_t at = i_;
                        i_ += 2;
                        const auto low = hex4();
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        else i_ = at;
                    }
                    if (*cp >= 0xD800 && *cp <= 0xDFFF) *cp = 0xFFFD;
                    appendUtf8(out, *cp);
                    break;
                }
                default: fail("a bad escape"); return std::nullopt;
            }
        }
        fail("a string without its end");
        return std::nullopt;
    }

    // As the files were always read: digits on either side of the point
    // may be missing ("5.", ".5"), not both; no leading zeros; a number past
    // a double's range (or lost below it) is an error.
    std::optional<Value> number() {
        const std::size_t start = i_;
        bool whole = true;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // Skips a run of digits and returns its length, so that each part of the number can be
        // tested for being empty.
        const auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ - from;
        };
        const std::size_t intStart = i_;
        std::size_t count = digits();
        // Counted from behind the minus sign, so -01 is refused like 01, while 0 and 0.5 pass.
        if (count > 1 && s_[intStart] == '0') return fail("a number with a leading zero");
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            whole = false;
            count += digits();
        }
        if (count == 0) return fail("no value");
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            whole = false;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (digits() == 0) return fail("a number without its exponent");
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (whole) {
            std::int64_t n = 0;
            const auto r = std::from_chars(first, last, n);
            // A whole number too large for 64 bits falls through and is read as a double:
            // 9223372036854775808 loses its integer type but is not an error.
            if (r.ec == std::errc() && r.ptr == last) return Value(n);
        }
        double d = 0;
        // from_chars ignores the locale, so the decimal point is a dot on every system.
        const auto r = std::from_chars(first, last, d);
        if (r.ptr != last || r.ec != std::errc()) return fail("a bad number");
        return Value(d);
    }

    // A view, so the text must outlive the parser. The values read hold copies and do not depend
    // on it.
    std::string_view s_;
    // Never moves past the end of s_, which the substr calls rely on, as they throw beyond it.
    std::size_t i_ = 0;
    std::string why_;
};

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) { return Parser(text).document(error); }

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        // Replacement goes byte by byte: a three-byte sequence cut after E2 82 yields two U+FFFD,
        // not one.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string fromLatin1(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte, which is thus C2 or C3: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string toLatin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = utf8Length(utf8, i);
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (n == 1) {
            out += static_cast<char>(c);
        } else if (n == 2 && c <= 0xC3) {
            // Leads up to C3 cover U+0080 to U+00FF, which fit one byte: C3 A9 gives 0xC0 | 0x29 =
            // E9.
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        } else {
            out += n == 4 ? "??" : "?";  // as UTF-16 counts them
        }
        // A malformed byte has length 0 but must still be stepped over, or the loop would never
        // end.
        i += n ? n : 1;
    }
    return out;
}

}  // namespace rules::json

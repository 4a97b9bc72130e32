// JSON values, their text and its reading, for the command line's output
// and files. The text is what the configurator has always written: keys in
// sorted order, strings as UTF-8 with only the required escapes (control
// characters as \u00xx), whole numbers without a fraction, others in the
// shortest form that reads back the same.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rules::json {

class Value;
using Array = std::vector<Value>;

// Members by key, in sorted order; a key set twice holds the last value.
class Object {
public:
    void insert(const std::string& key, Value value);
    // Null when absent (see contains).
    const Value& value(const std::string& key) const;
    bool contains(const std::string& key) const { return members_.count(key) != 0; }
    bool isEmpty() const { return members_.empty(); }
    const std::map<std::string, Value>& members() const { return members_; }

private:
    std::map<std::string, Value> members_;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Double, String, ArrayValue, ObjectValue };

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : type_(Type::Bool), integer_(b ? 1 : 0) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T n) : type_(Type::Integer), integer_(static_cast<std::int64_t>(n)) {}
    Value(double d) : type_(Type::Double), double_(d) {}
    Value(const char* s) : type_(Type::String), string_(s) {}
    Value(std::string s) : type_(Type::String), string_(std::move(s)) {}
    Value(std::string_view s) : type_(Type::String), string_(s) {}
    Value(std::vector<Value> a);
    Value(Object o);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    // Any number, whole or not.
    bool isNumber() const { return type_ == Type::Integer || type_ == Type::Double; }
    bool isString() const { return type_ == Type::String; }
    bool isArray() const { return type_ == Type::ArrayValue; }
    bool isObject() const { return type_ == Type::ObjectValue; }

    bool toBool(bool otherwise = false) const { return isBool() ? integer_ != 0 : otherwise; }
    double toDouble(double otherwise = 0) const;
    // A whole number within int's range, else `otherwise`.
    int toInt(int otherwise = 0) const;
    // An integer as read or given (a double's whole part), else `otherwise`.
    std::int64_t toInteger(std::int64_t otherwise = 0) const;
    // The string (UTF-8), or "" for anything else.
    const std::string& toString() const;
    // Empty for anything else.
    const Array& toArray() const;
    const Object& toObject() const;

private:
    Type type_ = Type::Null;
    std::int64_t integer_ = 0;
    double double_ = 0;
    std::string string_;
    std::shared_ptr<const Array> array_;
    std::shared_ptr<const Object> object_;
};

// One line, no blanks.
std::string compact(const Value& v);
// Four blanks a level, a newline after the last line.
std::string indented(const Value& v);

// The document's value, or nothing with `error` saying where it went wrong.
// Text after the value (blanks aside) is an error; so is nesting deeper than
// 1024 levels. As the files were always read: a leading byte order mark is
// skipped, control characters in strings are taken as they are.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

// `text` with each byte that is no UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// Device text is 8-bit (Latin-1); JSON strings are UTF-8.
std::string fromLatin1(std::string_view latin1);
// Characters past U+00FF become '?'.
std::string toLatin1(std::string_view utf8);

}  // namespace rules::json

// JSON text: a strict reader for the news feed (hostile input) and the quoting function
// through which every string value written into a telemetry body passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

struct JsonMember;

// One node of a parsed document. Only the payload field of the node's kind is meaningful.
struct JsonValue {
    enum Kind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    Kind kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;                 // String: decoded UTF-8, escapes resolved
    std::vector<JsonValue> elements;  // Array, in document order
    std::vector<JsonMember> members;  // Object, in document order; duplicate keys all kept
    std::size_t span_begin = 0;       // offset of the value's first byte in the source
    std::size_t span_end = 0;         // offset just past its last byte

    // The first member whose key equals name byte for byte; null for a non-object or a
    // missing name.
    const JsonValue* find(std::string_view name) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

inline constexpr std::size_t kJsonMaxText = 1048576;
inline constexpr int kJsonMaxDepth = 64;

// True when text is exactly one JSON value with optional whitespace around it. A text over
// kJsonMaxText bytes is refused without touching out; otherwise out is reset first and may
// hold a partial tree after a failure. Never reads past text; recursion is bounded by
// kJsonMaxDepth. Re-entrant.
bool json_parse(std::string_view text, JsonValue& out);

// Typed member readers of an object node.
// The member's text when it is a string, else empty.
std::string json_string_member(const JsonValue& object, std::string_view name);
// A number truncated toward zero, or a non-empty string that is wholly a base-10 signed
// 64-bit integer; 0 otherwise.
std::int64_t json_int_member(const JsonValue& object, std::string_view name);
// The member when it is an array, else null.
const JsonValue* json_array_member(const JsonValue& object, std::string_view name);

// A complete JSON string literal, quotes included, of at most cap bytes of text. The cut
// never splits a UTF-8 sequence (it moves back over continuation bytes), so the content can
// be shorter than cap. Bytes from 0x80 up pass unchanged.
std::string json_quote(std::string_view text, std::size_t cap);

}  // namespace kpatch

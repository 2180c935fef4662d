/*
 * Parses JSON text into a JsonValue tree and offers lookups and string quoting for it. The Reader
 * walks the text once with a shared position pos_, and value dispatches on the first character to
 * object, array, string, literal or number. Each node records the byte span it came from, nesting
 * depth is capped, and nothing but whitespace may follow the one top-level value. The member
 * helpers all go through JsonValue::find and fall back to an empty string, zero or null when the
 * member is absent or has the wrong kind.
 */
#include "common/json.h"

#include "common/utf8.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kpatch {
namespace {

// Single pass over [pos, end); every read checks the end first.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // "1 2" fails here, because the first value parses but pos_ then stops at the 2 instead of the
    // end.
    bool document(JsonValue& out) {
        if (!value(out, 0)) return false;
        skip_ws();
        return pos_ == s_.size();
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }

    void skip_ws() {
        while (!at_end()) {
            char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool value(JsonValue& v, int depth) {
        // The top level is depth 0 and each object or array passes depth + 1 to its children, so
        // this bounds the recursion and therefore stack use.
        if (depth > kJsonMaxDepth) return false;
        skip_ws();
        if (at_end()) return false;
        // Set after skip_ws, so the span excludes leading whitespace: in " [1]" it runs from 1 to
        // 4. span_end is written even when parsing fails.
        v.span_begin = pos_;
        bool ok;
        switch (peek()) {
            case '{': ok = object(v, depth); break;
            case '[': ok = array(v, depth); break;
            case '"':
                v.kind = JsonValue::String;
                ok = string(v.text);
                break;
            case 't': ok = literal("true", v, JsonValue::Bool, true); break;
            case 'f': ok = literal("false", v, JsonValue::Bool, false); break;
            case 'n': ok = literal("null", v, JsonValue::Null, false); break;
            // Any other leading character ends up in number, which rejects it.
            default: ok = number(v); break;
        }
        v.span_end = pos_;
        return ok;
    }

    bool literal(std::string_view word, JsonValue& v, JsonValue::Kind kind, bool b) {
        // The remaining-length test keeps compare in bounds, so "tru" at the end fails. "trueX"
        // matches here, and the X is then rejected by the caller.
        if (s_.size() - pos_ < word.size() || s_.compare(pos_, word.size(), word) != 0) return false;
        pos_ += word.size();
        v.kind = kind;
        v.boolean = b;
        return true;
    }

    bool object(JsonValue& v, int depth) {
        v.kind = JsonValue::Object;
        ++pos_;  // '{'
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') return false;
            // The member is appended before its key is read, so a failed parse can leave partial
            // members; out only means something when parsing returns true.
            JsonMember& m = v.members.emplace_back();
            if (!string(m.key)) return false;
            skip_ws();
            if (at_end() || peek() != ':') return false;
            ++pos_;
            if (!value(m.value, depth + 1)) return false;
            skip_ws();
            if (at_end()) return false;
            // Consuming the separator here means {"a":1,} fails, since the next pass needs a
            // quote. [1,] fails the same way, because number rejects the ']'.
            char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }

    bool array(JsonValue& v, int depth) {
        v.kind = JsonValue::Array;
        ++pos_;  // '['
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!value(v.elements.emplace_back(), depth + 1)) return false;
            skip_ws();
            if (at_end()) return false;
            char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four hexadecimal digits after "\u".
    bool hex4(unsigned& out) {
        if (s_.size() - pos_ < 4) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(s_[pos_ + i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        pos_ += 4;
        out = v;
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (at_end()) return false;
            unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            // Raw control bytes are refused, but bytes of 0x80 and above are copied unchanged
            // without any UTF-8 check.
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_end()) return false;
            char e = s_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low;
                        if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool digit_at(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

    bool number(JsonValue& v) {
        std::size_t start = pos_;
        std::size_t i = pos_;
        if (i < s_.size() && s_[i] == '-') ++i;
        if (!digit_at(i)) return false;
        // A leading zero takes one digit only, so in "012" the number ends after the 0 and the
        // caller then fails on the 1.
        if (s_[i] == '0') {
            ++i;
        } else {
            while (digit_at(i)) ++i;
        }
        if (i < s_.size() && s_[i] == '.') {
            ++i;
            if (!digit_at(i)) return false;
            while (digit_at(i)) ++i;
        }
        if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
            ++i;
            if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
            if (!digit_at(i)) return false;
            while (digit_at(i)) ++i;
        }
        pos_ = i;
        v.kind = JsonValue::Number;
        v.number = to_double(s_.substr(start, i - start));
        return true;
    }

    // Nearest double, independent of the C locale; out-of-range texts give what strtod
    // gives (an infinity, or zero).
    static double to_double(std::string_view t) {
        double d = 0;
        // When from_chars reports the value out of range it leaves d as it was, so strtod supplies
        // the result. strtod needs a terminated string, which is why the text is copied.
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            std::string copy(t);
            d = std::strtod(copy.c_str(), nullptr);
        }
        return d;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

// This is a linear search: with duplicate keys the first one wins, and a non-object yields null.
const JsonValue* JsonValue::find(std::string_view name) const {
    if (kind != Object) return nullptr;
    for (const JsonMember& m : members) {
        if (m.key == name) return &m.value;
    }
    return nullptr;
}

bool json_parse(std::string_view text, JsonValue& out) {
    if (text.size() > kJsonMaxText) return false;
    out = JsonValue{};
    return Reader(text).document(out);
}

std::string json_string_member(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.find(name);
    // An absent member and a non-string member both give an empty string, so callers cannot tell
    // them apart.
    return v && v->kind == JsonValue::String ? v->text : std::string();
}

std::int64_t json_int_member(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.find(name);
    if (!v) return 0;
    if (v->kind == JsonValue::Number) {
        // Truncates toward zero: 3.9 becomes 3 and -3.9 becomes -3. The literal
        // 9223372036854775807.0 rounds to 2^63, so the test catches every value that does not fit.
        double d = std::trunc(v->number);
        // Out-of-range and NaN values clamp instead of being undefined behaviour.
        if (!(d == d)) return 0;
        if (d >= 9223372036854775807.0) return INT64_MAX;
        if (d <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    // The whole text must be a decimal integer: "12x", " 5" and "+5" all give 0, and so does a
    // string that overflows.
    if (v->kind == JsonValue::String && !v->text.empty()) {
        const std::string& t = v->text;
        std::int64_t n = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), n, 10);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return n;
    }
    return 0;
}

const JsonValue* json_array_member(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.find(name);
    return v && v->kind == JsonValue::Array ? v : nullptr;
}

std::string json_quote(std::string_view text, std::size_t cap) {
    // cap counts input bytes before escaping. The cut backs over UTF-8 continuation bytes so that
    // no character is split: "abc" followed by the two bytes of "é" with cap 4 keeps only "abc".
    if (text.size() > cap) {
        std::size_t cut = cap;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace kpatch

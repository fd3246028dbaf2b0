// JSON reading: a recursive-descent parser over RFC 8259, strict (no comments, no trailing
// commas), with \u escapes (surrogate pairs included) decoded to UTF-8.
#include "Recording/Json.h"

#include <cerrno>
#include <cstdlib>

namespace recording {
namespace {

// Values may nest only this deep: the top-level value sits at depth 0 and any value reached at
// depth 64 fails, so the recursion stays bounded whatever the input.
constexpr int kMaxDepth = 64;

// One pass over the text with a single cursor at_: each grammar rule is a method that starts at
// the cursor, moves past what it accepts, and returns false on the first problem, which Fail
// records.
class Parser {
  public:
    // Holds a reference to text, so the text must outlive the Parser; ParseJson keeps it only for
    // the length of one call.
    explicit Parser(const std::string& text) : text_(text) {}

    // The whole document is leading whitespace, exactly one value, trailing whitespace, then the
    // end: "[1] x" fails with "extra text at byte 4". why is written only on failure.
    bool Document(JsonValue& value, std::string& why) {
        SkipSpace();
        bool ok = Value(value, 0);
        if (ok) {
            SkipSpace();
            ok = at_ == text_.size() || Fail("extra text");
        }
        if (!ok)
            why = error_ + " at byte " + std::to_string(at_);
        return ok;
    }

  private:
    // Only the first message is kept, so a caller that fails in turn (String after Escape) cannot
    // hide the precise reason; it returns false so that callers can write return Fail(...).
    bool Fail(const char* what) {
        if (error_.empty())
            error_ = what;
        return false;
    }
    bool More() const { return at_ < text_.size(); }
    // Returning '\0' at the end lets every switch and comparison treat the end as a character that
    // no rule accepts.
    char Peek() const { return More() ? text_[at_] : '\0'; }
    void SkipSpace() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++at_;
    }
    // Compares the whole word at the cursor, so "tru" or "nul" at the end fails with "unknown
    // word"; "trueX" passes here and then fails later as extra text or a missing separator.
    bool Literal(const char* word) {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0)
            return Fail("unknown word");
        at_ += w.size();
        return true;
    }

    bool Value(JsonValue& value, int depth) {
        if (depth >= kMaxDepth)
            return Fail("nesting too deep");
        // Resetting keeps a reused JsonValue from carrying anything over; false and null rely on
        // this reset and set at most the type.
        value = JsonValue();
        switch (Peek()) {
            case '{':
                return Object(value, depth);
            case '[':
                return Array(value, depth);
            case '"':
                value.type = JsonValue::Type::kString;
                return String(value.text);
            case 't':
                value.type = JsonValue::Type::kBool;
                value.boolean = true;
                return Literal("true");
            case 'f':
                value.type = JsonValue::Type::kBool;
                return Literal("false");
            case 'n':
                return Literal("null");
            // Any other character, including the end of the text, goes to Number, whose "expected
            // a value" covers all of them.
            default:
                return Number(value);
        }
    }

    // Called with the cursor on '{'; keys[i] names items[i], and duplicate names are all kept in
    // order.
    bool Object(JsonValue& value, int depth) {
        value.type = JsonValue::Type::kObject;
        ++at_;
        SkipSpace();
        if (Peek() == '}')
            return ++at_, true;
        for (;;) {
            SkipSpace();
            std::string key;
            if (Peek() != '"')
                return Fail("expected a member name");
            if (!String(key))
                return false;
            SkipSpace();
            if (Peek() != ':')
                return Fail("expected ':'");
            ++at_;
            SkipSpace();
            // Both lists grow before the member's value is parsed, so they stay the same length
            // even when that value fails.
            value.keys.push_back(key);
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (Peek() == '}')
                return ++at_, true;
            if (Peek() != ',')
                return Fail("expected ',' or '}'");
            ++at_;
        }
    }

    // Same shape as Object without names: "[]" and "[1, 2]" pass, while "[1,]" fails in Number
    // with "expected a value".
    bool Array(JsonValue& value, int depth) {
        value.type = JsonValue::Type::kArray;
        ++at_;
        SkipSpace();
        if (Peek() == ']')
            return ++at_, true;
        for (;;) {
            SkipSpace();
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (Peek() == ']')
                return ++at_, true;
            if (Peek() != ',')
                return Fail("expected ',' or ']'");
            ++at_;
        }
    }

    // Follows the JSON number grammar: an optional '-', then a lone 0 or a run of digits, then an
    // optional fraction and exponent. "-1.5e3" keeps the text "-1.5e3" and the number 1500; "012"
    // stops after "0" and its caller fails on the "12"; "+1" and ".5" fail.
    bool Number(JsonValue& value) {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (Peek() >= '0' && Peek() <= '9')
                ++at_;
            return at_ > from;
        };
        if (Peek() == '-')
            ++at_;
        if (Peek() == '0')
            ++at_;
        else if (!digits())
            return Fail("expected a value");
        if (Peek() == '.') {
            ++at_;
            if (!digits())
                return Fail("expected digits after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-')
                ++at_;
            if (!digits())
                return Fail("expected digits in the exponent");
        }
        value.type = JsonValue::Type::kNumber;
        // The raw text is kept beside the double so that AsUnsigned can judge whole numbers
        // without floating-point rounding.
        value.text = text_.substr(start, at_ - start);
        value.number = std::strtod(value.text.c_str(), nullptr);
        return true;
    }

    // Exactly four hex digits, in either case: "00e9" gives 0xE9.
    bool Hex4(uint32_t& code) {
        if (at_ + 4 > text_.size())
            return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Fail("bad \\u escape");
            code = code << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Writes 1 to 4 bytes according to the code point's range: 0xE9 becomes C3 A9, and 0x1F600
    // becomes F0 9F 98 80.
    static void AppendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Called with the cursor just past the backslash; String has already checked that a character
    // remains.
    bool Escape(std::string& out) {
        const char c = text_[at_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return Fail("bad escape");
        }
        uint32_t code;
        if (!Hex4(code))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low;
            if (text_.compare(at_, 2, "\\u") != 0)
                return Fail("lone surrogate");
            at_ += 2;
            if (!Hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return Fail("lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("lone surrogate");
        }
        AppendUtf8(out, code);
        return true;
    }

    // Bytes at or above 0x80 are copied unchanged, so UTF-8 in the text passes through unchecked;
    // raw bytes below 0x20 must be escaped.
    bool String(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (!More())
                return Fail("unterminated string");
            const char c = text_[at_];
            if (c == '"')
                return ++at_, true;
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in a string");
            ++at_;
            // A backslash at the very end fails with "bad escape"; otherwise Escape's own message
            // is the one kept, because Fail keeps the first.
            if (c != '\\')
                out += c;
            else if (!More() || !Escape(out))
                return Fail("bad escape");
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

// A linear search that returns the first member with this name, or null for a missing name or a
// value that is not an object.
const JsonValue* JsonValue::Find(const std::string& key) const {
    if (type != Type::kObject)
        return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return &items[i];
    }
    return nullptr;
}

// Accepts only plain digit strings: "-1", "1.0" and "1e3" are rejected although they hold whole
// values, and anything above 2^64 - 1 fails on ERANGE. value is left untouched on failure.
bool JsonValue::AsUnsigned(uint64_t& value) const {
    if (type != Type::kNumber || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& why) {
    return Parser(text).Document(value, why);
}

}  // namespace recording

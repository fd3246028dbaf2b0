// JSON writing: string quoting with UTF-8 checked, and the document builder.
#include "Recording/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace recording {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    uint32_t code;
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass
    // U+10FFFF. Continuation bytes 0x80 to 0xBF cannot lead. All of these return 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return 0;
    // A sequence cut short by the end of the text is invalid.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong. ED A0 80 decodes to 0xD800,
    // a surrogate. Both are refused.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        // Each bad byte becomes its own U+FFFD, and scanning resumes at the next byte, so a valid
        // sequence after it is kept.
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

JsonWriter& JsonWriter::Key(const std::string& key) {
    // BeforeValue puts the comma and line break before the key. afterKey_ then tells the next
    // Value to skip them, so the value stays on the key's line.
    BeforeValue();
    text_ += JsonQuote(key);
    text_ += pretty_ ? ": " : ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
    return Value(JsonQuote(value));
}
JsonWriter& JsonWriter::Unsigned(uint64_t value) {
    return Value(std::to_string(value));
}
JsonWriter& JsonWriter::Signed(int64_t value) {
    return Value(std::to_string(value));
}
JsonWriter& JsonWriter::Bool(bool value) {
    return Value(value ? "true" : "false");
}
JsonWriter& JsonWriter::Null() {
    return Value("null");
}

JsonWriter& JsonWriter::Real(double value) {
    if (!std::isfinite(value))
        return Null();
    char buffer[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A whole number stays recognisable as a real ("2.0", not "2"), as readers of rates expect.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return Value(text);
}

std::string JsonWriter::Text() const {
    // The final line end is added only when every bracket is closed.
    return pretty_ && empty_.empty() ? text_ + "\n" : text_;
}

JsonWriter& JsonWriter::Open(char bracket) {
    // The bracket goes through Value so that it gets the comma, indent or key placement of its
    // enclosing container.
    Value(std::string(1, bracket));
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
    // Needs a matching Open. The pop comes before NewLine, so the closing bracket is indented at
    // the outer level. An empty container closes on the same line, as "{}".
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty)
        NewLine();
    text_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::Value(const std::string& text) {
    if (afterKey_)
        afterKey_ = false;
    else
        BeforeValue();
    text_ += text;
    return *this;
}

void JsonWriter::BeforeValue() {
    // At top level nothing goes between values. Inside a container every element but the first
    // gets a comma.
    if (empty_.empty())
        return;
    if (!empty_.back())
        text_ += ',';
    empty_.back() = false;
    NewLine();
}

void JsonWriter::NewLine() {
    if (pretty_)
        text_ += '\n' + std::string(2 * empty_.size(), ' ');
}

}  // namespace recording

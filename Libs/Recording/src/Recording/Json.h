// The little JSON the recording needs, by hand: a writer for manifests and tool reports, and a
// parser that reads them back. Strings are UTF-8; a byte that is not valid UTF-8 is written as
// U+FFFD, so that the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

// `text` as a JSON string, quotes included.
std::string JsonQuote(const std::string& text);

// Responsibility: builds one JSON document, putting commas and (when pretty) line breaks and
// two-space indents itself. The caller keeps the nesting right (a Key before each member).
class JsonWriter {
  public:
    explicit JsonWriter(bool pretty = true) : pretty_(pretty) {}

    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& value);
    JsonWriter& Unsigned(uint64_t value);
    JsonWriter& Signed(int64_t value);
    // The shortest text that reads back as the same double; null for NaN and infinities.
    JsonWriter& Real(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // The document so far (a line end after the last closing bracket when pretty).
    std::string Text() const;

  private:
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);
    JsonWriter& Value(const std::string& text);
    void BeforeValue();
    void NewLine();

    bool pretty_;
    std::string text_;
    std::vector<bool> empty_;  // per open bracket: nothing in it yet
    bool afterKey_ = false;
};

// A parsed JSON value. Objects keep their members in order, as parallel lists.
struct JsonValue {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's value, or a number's literal as written
    std::vector<std::string> keys;
    std::vector<JsonValue> items;  // array elements, or object members' values

    // The member named `key` of an object; null when absent or not an object.
    const JsonValue* Find(const std::string& key) const;
    // A number written as a whole non-negative decimal that fits.
    bool AsUnsigned(uint64_t& value) const;
};

// One JSON document (surrounding white space allowed); false with the reason and the byte offset
// when the text is not one. Nesting deeper than 64 is refused.
bool ParseJson(const std::string& text, JsonValue& value, std::string& why);

}  // namespace recording

// Sentence building and escaping of qorva (see Sentences.h).
#include "tools/qorva/Sentences.h"

#include <cstdio>

#include "fsm/FsmSignal.h"
#include "net/OwnSentences.h"

namespace qorva {

std::string StartSentence(const std::string& dir, const std::string& fileTemplate,
                          const std::string& minutes, int dataPort) {
    // The arguments go through unchanged; MINUTES stays the text the user typed.
    return AutoStartSentence(dir, fileTemplate, minutes, dataPort);
}

std::string TerminateSentence() {
    // The bytes are copied into the string before FreeData and delete run, so the result does not
    // depend on the signal object.
    CHYSSignal* signal = MakeStopSignal();
    std::string bytes(reinterpret_cast<const char*>(signal->data),
                      static_cast<std::size_t>(signal->dataLength));
    signal->FreeData();
    delete signal;
    return bytes;
}

std::string NumberedSentence(int number) {
    // 177 gives "$QORVA,177,\n\r". The line end is \n followed by \r, in that order.
    return "$QORVA," + std::to_string(number) + ",\n\r";
}

// *bytes is cleared first; on failure it keeps whatever was decoded before the bad escape.
bool Unescape(const std::string& text, std::string* bytes, std::string* error) {
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes->push_back(text[i]);
            continue;
        }
        // Steps to the character after the backslash; a text ending in a backslash has none.
        if (++i == text.size()) {
            *error = "a lone backslash at the end";
            return false;
        }
        switch (text[i]) {
            case 'n':
                bytes->push_back('\n');
                break;
            case 'r':
                bytes->push_back('\r');
                break;
            case 't':
                bytes->push_back('\t');
                break;
            case '\\':
                bytes->push_back('\\');
                break;
            case '"':
                bytes->push_back('"');
                break;
            case 'x': {
                auto hex = [](char c) {
                    return c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
                };
                // Both digits must lie inside the text: "\x4" fails, while "\x0A" gives the single
                // byte 10.
                if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) {
                    *error = "\\x needs two hex digits";
                    return false;
                }
                bytes->push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
                i += 2;
                break;
            }
            default:
                *error = std::string("unknown escape \\") + text[i];
                return false;
        }
    }
    return true;
}

// Iterating as unsigned char makes bytes at 0x80 and above compare as large values, so they come
// out as uppercase \xHH. A double quote is printed as it is.
std::string Escape(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\\':
                text += "\\\\";
                break;
            default:
                // Bytes below 0x20 and 0x7F itself also become \xHH, for example byte 0x7F gives
                // "\x7F".
                if (c < 0x20 || c >= 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    text += hex;
                } else {
                    text += static_cast<char>(c);
                }
        }
    }
    return text;
}

}  // namespace qorva

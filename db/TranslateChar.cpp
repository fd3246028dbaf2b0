// The suite's "!!xx" code translation and the Latin-1 to UTF-8 conversion of catalogue texts.
#include "db/TranslateChar.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/HostPath.h"

namespace {

// Tried in this order; index i is replaced by byte i of the translation file.
const char* const kCodes[CTranslateChar::kCodeCount] = {"!!AE", "!!ae", "!!OE", "!!oe", "!!AA",
                                                        "!!aa", "!!o-", "!!u-", "!!n-", "!!e-",
                                                        "!!i-", "!!a-", "!!u_", "!!o_"};

// Every code has four characters, so each replacement shortens the text by three.
constexpr int kCodeLength = 4;

// Byte -> escape text "\\u00XX" for the 27 signs the suite's Latin-1 texts use.
const std::map<unsigned char, std::string>& EscapeTable() {
    static const std::map<unsigned char, std::string> table = [] {
        const unsigned char signs[] = {0xC6, 0xD8, 0xC5, 0xE6, 0xF8, 0xE5, 0xC1, 0xE1, 0xC9,
                                       0xE9, 0xCD, 0xED, 0xD1, 0xF1, 0xD3, 0xF3, 0xDA, 0xFA,
                                       0xDC, 0xFC, 0xBF, 0xA1, 0xDF, 0xE4, 0xC4, 0xF6, 0xD6};
        std::map<unsigned char, std::string> escapes;
        for (unsigned char sign : signs) {
            char text[8];
            std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(sign));
            escapes.emplace(sign, text);
        }
        return escapes;
    }();
    return table;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void AppendUtf8(std::string& out, unsigned value) {
    // Only the one- and two-byte forms are produced: 0xE6 gives 0xC0|(0xE6>>6) = 0xC3, then
    // 0x80|(0xE6&0x3F) = 0xA6.
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
    // Values from 0x800 up have no place in the suite's texts and are dropped.
}

}  // namespace

CTranslateChar::CTranslateChar(const char* fileName) {
    // A null name, a file that cannot be opened or a file shorter than 100 bytes leaves the
    // translator disabled; translate() uses only the first kCodeCount bytes.
    if (fileName == nullptr)
        return;
    FILE* file = std::fopen(platform::HostPath(fileName).c_str(), "rb");
    if (file == nullptr)
        return;
    const size_t got = std::fread(replacement_, 1, sizeof replacement_, file);
    std::fclose(file);
    enabled_ = got == sizeof replacement_;
}

const char* CTranslateChar::translate(const char* text) {
    // Texts of kTextSize characters or more are returned unchanged rather than truncated, because
    // result_ must also hold the terminator.
    if (!enabled_ || text == nullptr || std::strlen(text) >= kTextSize)
        return text;
    std::memset(result_, 0, sizeof result_);
    std::strcpy(result_, text);  // shorter than kTextSize, checked above
    // Each pass replaces the first occurrence of every code, and passes repeat until one changes
    // nothing. Repeated codes, and codes formed by a replacement byte with its neighbours, are
    // therefore replaced too. Every replacement shortens the text, so the loop ends.
    do {
        changed_ = false;
        for (int i = 0; i < kCodeCount; ++i) {
            char* at = std::strstr(result_, kCodes[i]);
            if (at == nullptr)
                continue;
            const size_t before = static_cast<size_t>(at - result_);
            std::memset(scratch_, 0, sizeof scratch_);
            std::memcpy(scratch_, result_, before);
            scratch_[before] = static_cast<char>(replacement_[i]);
            // The tail after the code moves up by three bytes; it fits because the text only gets
            // shorter.
            std::strcpy(scratch_ + before + 1, at + kCodeLength);
            // Copying the whole zero-filled scratch buffer also clears the old tail beyond the new
            // end.
            std::memcpy(result_, scratch_, sizeof result_);
            changed_ = true;
        }
    } while (changed_);
    return result_;
}

std::string latin1ToUtf8(const std::string& text) {
    const auto& table = EscapeTable();
    std::string escaped;
    escaped.reserve(text.size() + 16);
    // First pass: table bytes become escape text and other bytes pass unchanged, so a backslash
    // already in the text is decoded by the second pass as well.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        auto found = byte >= 0x80 ? table.find(byte) : table.end();
        if (found != table.end()) {
            escaped += found->second;
        } else {
            escaped.push_back(c);
        }
    }

    std::string out;
    out.reserve(escaped.size());
    size_t i = 0;
    while (i < escaped.size()) {
        char c = escaped[i];
        // A lone backslash at the very end fails this test and is kept as an ordinary character.
        if (c == '\\' && i + 1 < escaped.size()) {
            if (escaped[i + 1] == 'u') {
                size_t j = i + 2;
                unsigned value = 0;
                int digits = 0;
                while (digits < 4 && j < escaped.size() && HexDigit(escaped[j]) >= 0) {
                    value = value * 16 + static_cast<unsigned>(HexDigit(escaped[j]));
                    ++j;
                    ++digits;
                }
                AppendUtf8(out, digits == 0 ? static_cast<unsigned>('u') : value);
                i = j;
                continue;
            }
            // "\\x": the backslash goes, the character is handled as an ordinary one.
            ++i;
            c = escaped[i];
        }
        // Bytes of 0x80 or more that were not in the table reach here unchanged from the first
        // pass and are dropped.
        if (static_cast<unsigned char>(c) < 0x80)
            out.push_back(c);
        ++i;
    }
    return out;
}

// Character translation of catalogue texts: the suite's "!!xx" escape codes replaced by bytes
// read from "translate.bin", and the Latin-1 to UTF-8 conversion of texts in other languages.
// Owned by CDBoperations, which applies them to the message texts it fetches.
#pragma once

#include <string>

// Replaces the fourteen four-character codes ("!!AE", "!!ae", ...) of a text by the replacement
// bytes 0..13 of the translation file. Disabled (texts pass unchanged) when the file is missing
// or shorter than 100 bytes. Not thread-safe: translate() returns a buffer inside the object;
// its owner calls it from one thread at a time.
class CTranslateChar {
  public:
    static constexpr int kTextSize = 2000;
    static constexpr int kCodeCount = 14;

    explicit CTranslateChar(const char* fileName);
    virtual ~CTranslateChar() = default;
    CTranslateChar(const CTranslateChar&) = delete;
    CTranslateChar& operator=(const CTranslateChar&) = delete;

    // The translated text (valid until the next call), or `text` itself when disabled or when
    // the text has kTextSize characters or more.
    const char* translate(const char* text);
    bool enabled() const { return enabled_; }

  private:
    unsigned char replacement_[100] = {};
    char result_[kTextSize] = {};
    char scratch_[kTextSize] = {};
    bool enabled_ = false;
    bool changed_ = false;
};

// The 27 Latin-1 letters and signs of the suite's escape table become their two-byte UTF-8
// forms, every other byte of 0x80 or more is dropped, and backslash sequences ("\\u00E6",
// "\\n") are decoded. Thread-safe (no shared scratch state).
std::string latin1ToUtf8(const std::string& text);

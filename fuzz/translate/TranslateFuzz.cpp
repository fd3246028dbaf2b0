// libFuzzer target: the "!!xx" code translation and the Latin-1 to UTF-8 conversion on
// arbitrary texts. Checks that nothing overruns and that the conversion's output is ASCII or
// two-byte UTF-8. Run: fuzz-translate fuzz/translate/corpus
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/TranslateChar.h"

namespace {
CTranslateChar* translator = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Replacement bytes include 0 and bytes of 0x80 and up.
    const std::string path = "/tmp/fuzz-translate-" + std::to_string(getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    for (int i = 0; i < 100; ++i)
        std::fputc(i == 5 ? 0 : 0xC0 + i, file);
    std::fclose(file);
    translator = new CTranslateChar(path.c_str());
    std::remove(path.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str();  // up to the first zero byte, as callers pass it
    const char* translated = translator->translate(text.c_str());
    if (translated != text.c_str() && std::string(translated).size() > text.size())
        std::abort();

    const std::string converted = latin1ToUtf8(input);
    for (size_t i = 0; i < converted.size(); ++i) {
        const auto byte = static_cast<unsigned char>(converted[i]);
        if (byte < 0x80)
            continue;
        // A lead byte of a two-byte sequence followed by one continuation byte.
        if (byte < 0xC0 || byte > 0xDF || i + 1 >= converted.size())
            std::abort();
        const auto next = static_cast<unsigned char>(converted[++i]);
        if ((next & 0xC0) != 0x80)
            std::abort();
    }
    return 0;
}

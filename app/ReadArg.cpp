// The option reader of the process shell.
#include "app/ReadArg.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Option names longer than this are cut to 39 characters before comparison.
constexpr std::size_t kMaxOptionName = 39;
constexpr std::size_t kCommandLineBuffer = 1008;

void ReportReadArgError(const char* text) {
    std::fputs("\n", stderr);
    std::fputs(text, stderr);
    std::fputs("\n", stderr);
}

}  // namespace

// Returns 0 on an error, 1 when the option is absent, and 2 when it was found and each value read.
// The option name runs from the first '-' in format to the next space, so "-port %i" looks for
// "-port".
int ReadArg(int argc, char* argv[], const char* format, ...) {
    const char* dash = std::strchr(format, '-');
    if (dash == nullptr) {
        ReportReadArgError("\nReadArg: Missing '-' in call argument.");
        return 0;
    }
    std::size_t nameLength = std::strcspn(dash, " ");
    if (nameLength > kMaxOptionName)
        nameLength = kMaxOptionName;
    const std::string name(dash, nameLength);

    int match = 0;
    // The first exact match wins; argv[0] is skipped.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && name == argv[i]) {
            match = i;
            break;
        }
    }
    if (match == 0)
        return 1;

    va_list outputs;
    va_start(outputs, format);
    // Each '%' takes the next word, so "-size %i %i" reads argv[match+1] and argv[match+2]. On a
    // failure partway through, the outputs already written keep their values.
    int word = match;
    int result = 2;
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
        ++word;
        if (word >= argc || argv[word] == nullptr) {
            // The option is the last word: its value is missing, never read past argv.
            std::fprintf(stderr, "\n\nReadArg: Missing value after %s.\n", name.c_str());
            result = 0;
            break;
        }
        const char* value = argv[word];
        const char letter = p[1];
        // Values are not checked: a non-number read with atoi becomes 0. 'x' reads hex, so "ff"
        // gives 255, and 's' stores the argv pointer itself.
        if (letter == 'c') {
            *va_arg(outputs, unsigned char*) = static_cast<unsigned char>(std::atoi(value));
        } else if (letter == 'd') {
            *va_arg(outputs, double*) = std::atof(value);
        } else if (letter == 'i') {
            *va_arg(outputs, int*) = std::atoi(value);
        } else if (letter == 'l') {
            *va_arg(outputs, int*) = static_cast<int32_t>(std::atol(value));
        } else if (letter == 's') {
            *va_arg(outputs, char**) = argv[word];
        } else if (letter == 'x') {
            *va_arg(outputs, int*) = static_cast<int32_t>(std::strtol(value, nullptr, 16));
        } else {
            ReportReadArgError("\nReadArg: Faulty unnamed argument type");
            result = 0;
            break;
        }
    }
    va_end(outputs);
    return result;
}

// Each word is followed by a space. The result is cut to 1007 characters, possibly mid-word.
std::string JoinCommandLine(int argc, char* argv[]) {
    std::string line;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        line += argv[i];
        line += ' ';
        if (line.size() >= kCommandLineBuffer - 1) {
            line.resize(kCommandLineBuffer - 1);
            break;
        }
    }
    return line;
}

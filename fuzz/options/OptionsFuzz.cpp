// libFuzzer target: a command line (the input split at zero bytes into argument words) through
// ReadArg with every conversion letter, ReadOptions and JoinCommandLine. ReadArg is checked
// against a plain search for the option word; nothing may be read past the argument vector.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ReadArg.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Index of the first argument (from 1) equal to `option`, 0 when there is none.
int FindOption(const std::vector<char*>& argv, const char* option) {
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// The expected result of ReadArg for an option that takes `values` words.
int Expected(const std::vector<char*>& argv, const char* option, int values) {
    const int at = FindOption(argv, option);
    if (at == 0) {
        return 1;
    }
    const int argc = static_cast<int>(argv.size()) - 1;
    return at + values < argc ? 2 : 0;
}

// Standard error sent to /dev/null while it lives: the reader's error lines would drown the
// fuzzer's own output.
class QuietStderr {
  public:
    QuietStderr() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return -1;
    }
    // Words at zero bytes; the program name first.
    std::vector<std::string> words{"DEDUzodad"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    // Each word in a block of its own, so that reading past one is caught by the sanitizer.
    std::vector<std::vector<char>> storage;
    for (const std::string& w : words) {
        storage.emplace_back(w.begin(), w.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    const QuietStderr quiet;

    char* text = nullptr;
    int result = ReadArg(argc, argv.data(), "-name %s", &text);
    Check(result == Expected(argv, "-name", 1));
    if (result == 2) {
        Check(text == argv[FindOption(argv, "-name") + 1]);
    }
    unsigned char byte = 0;
    Check(ReadArg(argc, argv.data(), "-debug %c", &byte) == Expected(argv, "-debug", 1));
    double real = 0;
    int32_t first = 0;
    Check(ReadArg(argc, argv.data(), "-x %d %i", &real, &first) == Expected(argv, "-x", 2));
    int32_t second = 0;
    int32_t third = 0;
    Check(ReadArg(argc, argv.data(), "-y %l %x", &second, &third) == Expected(argv, "-y", 2));
    Check(ReadArg(argc, argv.data(), "-noconsole") == Expected(argv, "-noconsole", 0));
    const int faulty = ReadArg(argc, argv.data(), "-q %q", &text);
    Check(faulty == (FindOption(argv, "-q") == 0 ? 1 : 0));
    Check(ReadArg(argc, argv.data(), "no option") == 0);

    const CommandLineOptions options = ReadOptions(argc, argv.data());
    Check(!options.name.empty() || FindOption(argv, "-name") != 0);
    Check(options.argumentErrors >= 0 && options.argumentErrors <= 5);
    const std::string summary = OptionSummaryText(options);
    Check(summary.find(options.name) != std::string::npos);

    const std::string joined = JoinCommandLine(argc, argv.data());
    Check(joined.size() <= 1007);
    std::string full;
    for (int i = 0; i < argc; ++i) {
        full += argv[i];
        full += ' ';
    }
    Check(full.compare(0, joined.size(), joined) == 0);
    return 0;
}

// Splitting of start command sentences into fields.
#include "app/StartCommand.h"

std::vector<std::string> StartCommandFields(const unsigned char* data, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(data), length);
    text = text.substr(0, text.find('\0'));
    // The line end closes the sentence: it never belongs to a directory or template field.
    text = text.substr(0, text.find_first_of("\r\n"));
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t stop = comma == std::string::npos ? text.size() : comma;
        if (stop > start)
            fields.push_back(text.substr(start, stop - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

// A log file opened together with its index, for the tools that read recordings: the index's
// records, how they lie over the file, and the datagrams cut from the file by them.
#pragma once

#include <cstdint>
#include <string>

#include "Recording/IndexFile.h"

namespace recording {

// Responsibility: holds the log file open for reading and its index in memory. One thread at a
// time. Datagrams are read on demand, so that a long recording costs no more memory than its
// index.
class RecordedFile {
  public:
    RecordedFile() = default;
    ~RecordedFile();
    RecordedFile(const RecordedFile&) = delete;
    RecordedFile& operator=(const RecordedFile&) = delete;

    // Opens the log file and reads NAME.idx beside it. False with the reason when either cannot
    // be read; then size() and the index may still tell what was found.
    bool Open(const std::string& logPath, std::string& why);

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    bool haveIndex() const { return haveIndex_; }
    const IndexFile& index() const { return index_; }
    const IndexLayout& layout() const { return layout_; }

    // The bytes of record `number`; false with the reason when they are not all in the file.
    bool Datagram(std::size_t number, std::string& bytes, std::string& why) const;

  private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool haveIndex_ = false;
    IndexFile index_;
    IndexLayout layout_;
};

}  // namespace recording

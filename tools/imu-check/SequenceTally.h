// Keeps count of the sequence numbers seen while imu-check reads records, and works out afterwards
// what is missing, doubled or out of order. Memory grows with the number of breaks in the sequence,
// not with the number of records.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace imucheck {

class SequenceTally {
  public:
    void Add(uint64_t sequence);

    struct Summary {
        uint64_t records = 0;     // every Add
        uint64_t unique = 0;      // distinct sequence numbers inside [first, last]
        uint64_t duplicates = 0;  // records whose number was seen before
        uint64_t backwards = 0;   // records with a lower number than the one before
        uint64_t outside = 0;     // distinct numbers outside [first, last]
        uint64_t first = 0, last = 0;
        uint64_t lost = 0;                                // numbers of [first, last] never seen
        std::vector<std::pair<uint64_t, uint64_t>> gaps;  // missing ranges, inclusive
    };
    // The expected numbers: from `first` (else the smallest seen) on, `count` of them (else up to
    // the largest seen); count 0 expects none. Without a count, an empty tally loses nothing.
    Summary Summarise(bool haveFirst, uint64_t first, bool haveCount, uint64_t count) const;

  private:
    std::vector<std::pair<uint64_t, uint64_t>> runs_;  // [begin, end) in arrival order
    uint64_t records_ = 0;
    uint64_t backwards_ = 0;
    bool havePrevious_ = false;
    uint64_t previous_ = 0;
};

}  // namespace imucheck

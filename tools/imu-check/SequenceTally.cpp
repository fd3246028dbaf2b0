// Sequence bookkeeping of imu-check (see SequenceTally.h).
#include "tools/imu-check/SequenceTally.h"

#include <algorithm>

namespace imucheck {

// Counts every call, and counts a record as backwards when its number is below the one just before
// it, across file boundaries too. A number equal to the last run's exclusive end extends that run;
// any other number opens a new one-number run. For example, 5, 6, 7, 3 leaves [5,8) and [3,4). A
// repeated 7 after 7 finds the end at 8, so it opens [7,8), and Summarise counts the overlap as a
// duplicate.
void SequenceTally::Add(uint64_t sequence) {
    ++records_;
    if (havePrevious_ && sequence < previous_)
        ++backwards_;
    havePrevious_ = true;
    previous_ = sequence;
    // A run ending at UINT64_MAX has an end that wrapped to 0; nothing follows it.
    if (!runs_.empty() && runs_.back().second == sequence && sequence != 0) {
        runs_.back().second = sequence + 1;
        return;
    }
    runs_.emplace_back(sequence, sequence + 1);
}

// Turns the arrival-order runs into sorted inclusive runs and merges them. Each run adds its
// length to total, while merged runs count each number once, so the difference is the duplicate
// count. For example, [5,7] and [7,7] give a total of 4 and a distinct count of 3, so duplicates
// is 1.
SequenceTally::Summary SequenceTally::Summarise(bool haveFirst, uint64_t first, bool haveCount,
                                                uint64_t count) const {
    Summary s;
    s.records = records_;
    s.backwards = backwards_;
    // Inclusive runs, sorted (the inclusive end of a wrapped run is UINT64_MAX again).
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    runs.reserve(runs_.size());
    for (const auto& run : runs_)
        runs.emplace_back(run.first, run.second - 1);
    std::sort(runs.begin(), runs.end());

    // Merge into disjoint runs; overlap is duplication.
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    uint64_t total = 0;
    for (const auto& run : runs) {
        total += run.second - run.first + 1;
        // An overlapping run grows the previous one only through max, because a sorted later run
        // can lie wholly inside an earlier, longer run.
        if (!merged.empty() && run.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, run.second);
        } else if (!merged.empty() && merged.back().second != UINT64_MAX &&
                   run.first == merged.back().second + 1) {
            merged.back().second = run.second;
        } else {
            merged.push_back(run);
        }
    }
    uint64_t distinct = 0;
    for (const auto& run : merged)
        distinct += run.second - run.first + 1;
    s.duplicates = total - distinct;

    // With no records and no count, first is the given value or 0. Last equals first, and lost and
    // the gaps stay empty.
    if (merged.empty() && !haveCount) {
        s.first = haveFirst ? first : 0;
        s.last = s.first;
        return s;  // no range to miss anything from
    }
    s.first = haveFirst ? first : merged.front().first;
    const bool emptyRange = haveCount && count == 0;
    // With a count, last is first + count - 1; for example, first 10 with count 5 gives 14. A
    // count of 0 leaves last at first, but emptyRange then puts every seen number outside and no
    // gap is recorded.
    s.last = haveCount ? s.first + (count > 0 ? count - 1 : 0) : merged.back().second;

    // Walks the merged runs in order, clipping each one to [first, last]. Clipped-off parts count
    // as outside, and the space between the cursor and a run's start becomes a gap. For example,
    // with first 0, last 9 and runs [2,4], [7,12]: gaps 0..1 and 5..6, unique 6, outside 3, lost
    // 4.
    uint64_t cursor = s.first;  // next expected number not yet accounted for
    bool covered = emptyRange;
    for (const auto& run : merged) {
        const uint64_t length = run.second - run.first + 1;
        if (emptyRange || run.second < s.first || run.first > s.last) {
            s.outside += length;
            continue;
        }
        const uint64_t lo = std::max(run.first, s.first);
        const uint64_t hi = std::min(run.second, s.last);
        s.outside += length - (hi - lo + 1);
        s.unique += hi - lo + 1;
        if (!covered && lo > cursor)
            s.gaps.emplace_back(cursor, lo - 1);
        // Reaching last sets covered instead of moving the cursor, since hi + 1 would wrap when
        // last is UINT64_MAX. No later gap is opened after this.
        if (hi == s.last)
            covered = true;
        else
            cursor = hi + 1;
    }
    // A range never reached up to last ends in a trailing gap from the cursor to last.
    if (!covered)
        s.gaps.emplace_back(cursor, s.last);
    for (const auto& gap : s.gaps)
        s.lost += gap.second - gap.first + 1;
    return s;
}

}  // namespace imucheck

// The per-datagram rows of imu-info --csv (and the input of the plot): one row per index record,
// RFC 4180 quoting, a header row first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Recording/IndexFormat.h"

namespace imuinfo {

// file,offset,length,receive_time,sender,kernel_drops,queue_drops,sequence,inferred
void WriteCsvHeader(FILE* out);
// receive_time is ISO 8601 UTC with microseconds, empty when unknown; inferred is 0 or 1.
void WriteCsvRows(FILE* out, const std::string& file,
                  const std::vector<recording::IndexRecord>& records);

}  // namespace imuinfo

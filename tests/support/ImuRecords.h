// Datagrams in the IMU simulator's record format (tools/imurecord), so that what a test makes a
// program record can be judged by imu-check, the operator's own tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// Record number `sequence`, `size` bytes long (52 to 65507), sent as if at 200 Hz from
// 2023-11-14T22:13:20Z on: the same sequence and size always give the same bytes.
std::string ImuDatagram(uint64_t sequence, std::size_t size = 64);

}  // namespace testsupport

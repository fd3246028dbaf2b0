// A small model of a ship's motion at sea, for plausible simulator output: roll, pitch and heave
// as sine waves of their own periods, seen by a body-fixed IMU as angular rates and specific force.
#pragma once

#include "tools/imurecord/ImuRecord.h"

namespace imusim {

// Fills the rates and accelerations of record for model time t (seconds since the run began).
void ShipMotion(double t, imurecord::Record& record);

}  // namespace imusim

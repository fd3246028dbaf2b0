// Ship motion model of the simulator (see ShipMotion.h).
#include "tools/imu-sim/ShipMotion.h"

#include <cmath>

namespace imusim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGravity = 9.80665;  // m/s^2
constexpr double kDegree = kPi / 180.0;

struct Wave {
    double amplitude;  // rad or m
    double period;     // s
    double phase;      // rad
    double Omega() const { return 2.0 * kPi / period; }
    double Value(double t) const { return amplitude * std::sin(Omega() * t + phase); }
    double Rate(double t) const { return amplitude * Omega() * std::cos(Omega() * t + phase); }
    double Acceleration(double t) const { return -Omega() * Omega() * Value(t); }
};

// A medium survey vessel in a moderate swell.
constexpr Wave kRoll{8.0 * kDegree, 9.0, 0.0};
constexpr Wave kPitch{2.5 * kDegree, 6.5, 1.0};
constexpr Wave kHeave{0.8, 7.5, 0.4};
constexpr Wave kYaw{1.5 * kDegree, 60.0, 2.0};

}  // namespace

void ShipMotion(double t, imurecord::Record& record) {
    const double roll = kRoll.Value(t);
    const double pitch = kPitch.Value(t);
    record.rates[0] = static_cast<float>(kRoll.Rate(t));
    record.rates[1] = static_cast<float>(kPitch.Rate(t));
    record.rates[2] = static_cast<float>(kYaw.Rate(t));
    // Specific force in body axes (x forward, y starboard, z down): gravity tilted by roll and
    // pitch, plus the vertical acceleration of heave.
    const double vertical = kGravity + kHeave.Acceleration(t);
    record.accel[0] = static_cast<float>(vertical * std::sin(pitch));
    record.accel[1] = static_cast<float>(-vertical * std::sin(roll) * std::cos(pitch));
    record.accel[2] = static_cast<float>(-vertical * std::cos(roll) * std::cos(pitch));
}

}  // namespace imusim

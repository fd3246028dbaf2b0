// Input supervision jobs of CIMUControl: the per-period check that IMU datagrams arrive, and
// the rate report that a rate monitor may post.
#include <cstring>

#include "app/IMUControl.h"
#include "db/Messages.h"
#include "fsm/SignalNumbers.h"

namespace {

// The rate record of INPUT_FREQ_REPORT: expected Hz, received Hz, threshold percent.
constexpr std::size_t kRateRecordSize = sizeof(double) + sizeof(double) + sizeof(int32_t);

}  // namespace

void CIMUControl::JobCheckInput(CHYSSignal*& signal) {
    JobTrace("JobCheckInput");
    if (!dataSeen) {
        DataTrace("\n\tERROR: No IMU data is received.\n\tTurn RTCM logging off and on.");
        services.messages->reportNumber(1454);
    }
    dataSeen = false;
    StartTimer(sig::WAIT_DATA_TIMEOUT, SecondsToMs(maxWaitSeconds));
    signal->FreeData();
}

void CIMUControl::JobInputFreqReport(CHYSSignal*& signal) {
    JobTrace("JobInputFreqReport");
    // Only a whole record is read; a shorter buffer is released unread.
    if (signal->data != nullptr && signal->dataLength >= static_cast<int32_t>(kRateRecordSize)) {
        double expected = 0.0;
        double received = 0.0;
        int32_t threshold = 0;
        std::memcpy(&expected, signal->data, sizeof expected);
        std::memcpy(&received, signal->data + sizeof expected, sizeof received);
        std::memcpy(&threshold, signal->data + 2 * sizeof(double), sizeof threshold);
        DataTrace(
            "\n\tWarning: Frequency of received IMU datagrams is less than %d%% of "
            "expected.\nExpected/received (Hz): %.2f/%.2f',122);",
            threshold, expected, received);
    }
    signal->FreeData();
}

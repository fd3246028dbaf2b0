// Jobs of CIMUControl that read settings and serve commands: settings read, start command
// parsing, prepare/stop/terminate, and the jobs that only release a signal.
#include <ace/Semaphore.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/IMUControl.h"
#include "app/StartCommand.h"
#include "db/DBoperations.h"
#include "db/GetToken.h"
#include "fsm/SignalNumbers.h"
#include "net/OwnSentences.h"
#include "net/UdpReceiver.h"

namespace {

constexpr const char* kReadTemplate = "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu";
constexpr int32_t kDefaultIntervalMinutes = 30;

}  // namespace

void CIMUControl::JobDisregardSig(CHYSSignal*& signal) {
    JobTrace("JobDisregardSig");
    signal->FreeData();
}

void CIMUControl::JobDropSig(CHYSSignal*& signal) {
    signal->FreeData();
}

void CIMUControl::JobReadDB(CHYSSignal*& signal) {
    JobTrace("JobReadDB");
    signal->FreeData();
    LoggingParameterRecord record;
    if (!ReadSettings(kReadTemplate, &record)) {
        DatabaseErrorReport();
        SendInternalSignal(sig::DB_READ_ERROR);
    } else {
        SendInternalSignal(sig::DB_READ_COMPL);
    }
}

void CIMUControl::JobReadDBError(CHYSSignal*& signal) {
    JobTrace("JobReadDBError");
    DatabaseErrorReport();
    signal->FreeData();
}

void CIMUControl::JobWaitLogging(CHYSSignal*& signal) {
    JobTrace("JobWaitLogging");
    StopBothTimers();
    dataSeen = false;
    LoggingParameterRecord record;
    if (ReadSettings(kAutoStartFileTemplate, &record) && record.logging_selected != 0) {
        const std::string sentence =
            AutoStartSentence(record.dir_value, fileTemplate, record.line_interval_value, dataPort);
        SendInternal(MakeAutoStartSignal(sentence));
    }
    signal->FreeData();
}

void CIMUControl::ParseStartCommand(const CHYSSignal* signal, bool newFileJob) {
    CGetToken& tokens = *services.tokens;
    int32_t port = dataPort;
    if (signal->data != nullptr && signal->dataLength > 0) {
        const std::vector<std::string> fields =
            StartCommandFields(signal->data, static_cast<std::size_t>(signal->dataLength));
        logDir = fields.size() > 2 ? fields[2] : tokens.getTokValueStr("RTCM_CORR_DIR");
        fileTemplate = fields.size() > 3 ? fields[3] : tokens.getTokValueStr("IMU_FILE");
        newFileMinutes = fields.size() > 4 ? LeadingNumber(fields[4].c_str())
                                           : tokens.getTokValueInt("RUNT_PARAM_RTCM_INTERVAL_TIME");
        port = tokens.getTokValueInt("IMU_DATAPORT");
        // 0 is what the store gives when the token file is unreadable or its lock stays busy:
        // moving the receiver to an ephemeral port nobody sends to would lose every datagram.
        if (port == 0) {
            DataTrace("\n\tWARNING: No data port in the token store; keeping port %d.",
                      static_cast<int>(dataPort));
            port = dataPort;
        }
    } else {
        logDir = tokens.getTokValueStr("RTCM_CORR_DIR");
        fileTemplate = tokens.getTokValueStr("IMU_FILE");
        newFileMinutes = tokens.getTokValueInt("RUNT_PARAM_RTCM_INTERVAL_TIME");
        if (newFileJob)
            return;  // JobNewFile: a 0 interval stays 0, the port is not touched
        if (newFileMinutes == 0)
            newFileMinutes = kDefaultIntervalMinutes;
        port = tokens.getTokValueInt("IMU_DATAPORT");
        if (port == 0)
            port = kDefaultDataPort;
    }
    if (!IsDataPort(port, dataPort))
        port = dataPort;
    // A receiver without a socket (its port was taken at start) tries again on every start
    // command, so freeing the port is enough to get the data in.
    if (port != dataPort || inputs->DataLocalPort() == 0) {
        dataPort = port;
        RestartDataReceiver(port);
    }
}

void CIMUControl::JobPrepLogging(CHYSSignal*& signal) {
    JobTrace("JobPrepLogging");
    StopBothTimers();
    dataSeen = false;
    ParseStartCommand(signal, false);
    signal->FreeData();
    ArmBothTimers();
}

void CIMUControl::JobStopPrep(CHYSSignal*& signal) {
    JobTrace("JobStopPrep");
    StopBothTimers();
    dataSeen = false;
    signal->FreeData();
}

void CIMUControl::JobTimedPrepLogging(CHYSSignal*& signal) {
    JobTrace("JobTimedPrepLogging");
    StartTimer(sig::NEW_FILE_TIMEOUT, MinutesToMs(newFileMinutes));
    signal->FreeData();
}

void CIMUControl::JobTerminate(CHYSSignal*& signal) {
    JobTrace("JobTerminate");
    signal->FreeData();
    delete signal;
    signal = nullptr;
    services.termination->release();
}

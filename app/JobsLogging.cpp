// The jobs of CIMUControl that begin, feed, rotate and end log files. A job that closes a file
// never opens the next: the machine goes to PREP_LOGGING and the next datagram opens it as its
// first record, so no datagram falls between two files.
#include "app/IMUControl.h"
#include "app/LogFileNames.h"
#include "db/Messages.h"
#include "fsm/SignalNumbers.h"

void CIMUControl::JobStartLogging(CHYSSignal*& signal) {
    JobTrace("JobStartLogging");
    dataSeen = true;
    if (signal->data != nullptr && signal->dataLength > 0) {
        logWriter.ComposeLogPath(logDir, fileTemplate);
        if (logWriter.OpenLogFile()) {
            logWriter.WriteDatagram(signal->data, signal->dataLength, LoadOrigin(*signal));
            openFailures = 0;
        } else {
            SendInternalSignal(sig::ERROR_NO_LOGFILE);
        }
    } else {
        SendInternalSignal(sig::ERROR_NO_LOGFILE);
    }
    signal->FreeData();
}

void CIMUControl::JobLog(CHYSSignal*& signal) {
    JobTrace("JobLog");
    dataSeen = true;
    logWriter.WriteDatagram(signal->data, signal->dataLength, LoadOrigin(*signal));
    signal->FreeData();
}

void CIMUControl::JobNewFile(CHYSSignal*& signal) {
    JobTrace("JobNewFile");
    EndLogFile(CloseReason::kRotation);
    ParseStartCommand(signal, true);
    signal->FreeData();
    ArmBothTimers();
}

void CIMUControl::JobTimedNewFile(CHYSSignal*& signal) {
    JobTrace("JobTimedNewFile");
    // The new-file timer has just expired: only the supervision timer is running.
    StopTimer(sig::WAIT_DATA_TIMEOUT);
    dataSeen = false;
    logWriter.CloseLogFile(CloseReason::kRotation);
    ArmBothTimers();
    signal->FreeData();
}

void CIMUControl::JobRestartLog(CHYSSignal*& signal) {
    JobTrace("JobRestartLog");
    EndLogFile(CloseReason::kReread);
    ArmBothTimers();
    signal->FreeData();
}

void CIMUControl::JobErrRestartLog(CHYSSignal*& signal) {
    JobTrace("JobErrRestartLog");
    EndLogFile(CloseReason::kReread);
    DatabaseErrorReport();
    ArmBothTimers();
    signal->FreeData();
}

void CIMUControl::JobStopLogging(CHYSSignal*& signal) {
    JobTrace("JobStopLogging");
    EndLogFile(CloseReason::kStop);
    signal->FreeData();
}

void CIMUControl::JobNoLogFile(CHYSSignal*& signal) {
    JobTrace("JobNoLogFile");
    StopTimer(sig::NEW_FILE_TIMEOUT);
    dataSeen = false;
    if (openFailures % 1000 == 0) {
        const std::string& path = logWriter.LogFilePath();
        DataTrace("\n\tERROR: Not able to open .imu log file: %s", path.c_str());
        services.messages->report(1450, CollapseSeparatorRuns(path).c_str());
    }
    ++openFailures;
    StartTimer(sig::NEW_FILE_TIMEOUT, MinutesToMs(newFileMinutes));
    signal->FreeData();
}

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
        ComposeLogPath();
        if (OpenLogFile()) {
            WriteDatagram(signal);
            openFailures = 0;
        } else {
            SendInternalSignal(sig::ERROR_NO_LOGFILE);
        }
    } else {
        SendInternalSignal(sig::ERROR_NO_LOGFILE);
    }
    ReleaseData(signal);
}

void CIMUControl::JobLog(CHYSSignal*& signal) {
    JobTrace("JobLog");
    dataSeen = true;
    WriteDatagram(signal);
    ReleaseData(signal);
}

void CIMUControl::JobNewFile(CHYSSignal*& signal) {
    JobTrace("JobNewFile");
    StopBothTimers();
    dataSeen = false;
    CloseLogFile();
    ParseStartCommand(signal, true);
    ReleaseData(signal);
    ArmBothTimers();
}

void CIMUControl::JobTimedNewFile(CHYSSignal*& signal) {
    JobTrace("JobTimedNewFile");
    StopTimer(sig::WAIT_DATA_TIMEOUT);
    dataSeen = false;
    CloseLogFile();
    ArmBothTimers();
    ReleaseData(signal);
}

void CIMUControl::JobRestartLog(CHYSSignal*& signal) {
    JobTrace("JobRestartLog");
    StopBothTimers();
    dataSeen = false;
    CloseLogFile();
    ArmBothTimers();
    ReleaseData(signal);
}

void CIMUControl::JobErrRestartLog(CHYSSignal*& signal) {
    JobTrace("JobErrRestartLog");
    StopBothTimers();
    dataSeen = false;
    CloseLogFile();
    DatabaseErrorReport();
    ArmBothTimers();
    ReleaseData(signal);
}

void CIMUControl::JobStopLogging(CHYSSignal*& signal) {
    JobTrace("JobStopLogging");
    StopBothTimers();
    dataSeen = false;
    CloseLogFile();
    ReleaseData(signal);
}

void CIMUControl::JobNoLogFile(CHYSSignal*& signal) {
    JobTrace("JobNoLogFile");
    StopTimer(sig::NEW_FILE_TIMEOUT);
    dataSeen = false;
    if (openFailures % 1000 == 0) {
        DataTrace("\n\tERROR: Not able to open .imu log file: %s", logFilePath.c_str());
        services_.messages->report(1450, CollapseSeparatorRuns(logFilePath).c_str());
    }
    ++openFailures;
    StartTimer(sig::NEW_FILE_TIMEOUT, MinutesToMs(newFileMinutes));
    ReleaseData(signal);
}

// A stand-in state machine for the net tests: records every signal handed to Input, and frees
// the signals and their data at the end as the consuming jobs would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"

namespace nettest {

struct Received {
    int32_t number;
    std::string data;  // the signal's bytes, as many as its length says
    bool hasData;
    CFsmBase* owner;
    bool toBack;
};

class RecordingMachine : public CFsmBase {
  public:
    ~RecordingMachine() override {
        for (auto& signal : signals_) {
            signal->FreeData();
        }
    }

    void Input(CFsmSignal* signal, bool toBack) override {
        std::unique_ptr<CHYSSignal> owned(dynamic_cast<CHYSSignal*>(signal));
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_NE(owned, nullptr) << "only CHYSSignal expected";
        received_.push_back({owned->GetSignalNumber(),
                             std::string(reinterpret_cast<const char*>(owned->data),
                                         owned->data != nullptr ? owned->dataLength : 0),
                             owned->data != nullptr, owned->owner, toBack});
        signals_.push_back(std::move(owned));
    }

    std::vector<Received> Signals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<CHYSSignal>> signals_;
    std::vector<Received> received_;
};

}  // namespace nettest

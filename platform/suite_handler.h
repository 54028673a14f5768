// Suite acquisition for host calls. Suites are acquired by name and version on
// first use and released when the handler leaves scope. A suite that cannot be
// acquired ends the command: Get throws MissingSuiteError, which every entry
// point catches and turns into the host error code, so nothing crosses into the
// host.
#pragma once

#include <cstring>

#include "platform/aegp_api.h"
#include "platform/pf_suites.h"

struct MissingSuiteError {
    PF_Err code;
};

struct AEGP_SuiteHandler {
    explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {}
    AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
    AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;
    ~AEGP_SuiteHandler() {
        for (int i = count_ - 1; i >= 0; --i) basic_->ReleaseSuite(held_[i].name, held_[i].version);
    }

    // The suite; throws MissingSuiteError (516) when the host has none.
    template <class Suite>
    const Suite* Get() {
        for (int i = 0; i < count_; ++i)
            if (held_[i].version == Suite::kVersion && std::strcmp(held_[i].name, Suite::kName) == 0)
                return static_cast<const Suite*>(held_[i].suite);
        const void* suite = nullptr;
        if (basic_ == nullptr || count_ == kMaxSuites ||
            basic_->AcquireSuite(Suite::kName, Suite::kVersion, &suite) != 0 || suite == nullptr) {
            throw MissingSuiteError{PF_Err_BAD_CALLBACK_PARAM};
        }
        held_[count_++] = {Suite::kName, Suite::kVersion, suite};
        return static_cast<const Suite*>(suite);
    }

private:
    static constexpr int kMaxSuites = 24;
    struct Held {
        const char* name;
        int32_t version;
        const void* suite;
    };
    const SPBasicSuite* basic_;
    Held held_[kMaxSuites] = {};
    int count_ = 0;
};

// One suite for one scope. When it cannot be acquired the command ends with
// error 13 and the message below (see ReportMissingSuite).
template <class Suite>
struct SuiteScope {
    explicit SuiteScope(const SPBasicSuite* basic) : basic_(basic) {
        const void* s = nullptr;
        if (basic_ != nullptr && basic_->AcquireSuite(Suite::kName, Suite::kVersion, &s) == 0)
            suite_ = static_cast<const Suite*>(s);
    }
    SuiteScope(const SuiteScope&) = delete;
    SuiteScope& operator=(const SuiteScope&) = delete;
    ~SuiteScope() {
        if (suite_ != nullptr) basic_->ReleaseSuite(Suite::kName, Suite::kVersion);
    }
    const Suite* get() const { return suite_; }
    const Suite* operator->() const { return suite_; }

private:
    const SPBasicSuite* basic_;
    const Suite* suite_ = nullptr;
};

inline constexpr const char kMissingSuiteMessage[] = "Not able to acquire AEFX Suite.";

// Shows the missing-suite message and gives the command's error code.
inline PF_Err ReportMissingSuite(PF_OutData* out_data) {
    if (out_data != nullptr) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        std::strncpy(out_data->return_msg, kMissingSuiteMessage, PF_MAX_EFFECT_MSG_LEN);
        out_data->return_msg[PF_MAX_EFFECT_MSG_LEN] = '\0';
    }
    return A_Err_MISSING_SUITE;
}

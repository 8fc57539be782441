/*
 * A test double for HIDAccessChecking. Each question returns the public field set for it and
 * appends the question's name to asked, so a test can check both the answers and the order of the
 * calls. Every answer defaults to false, and the HID access defaults to unknown.
 */
#pragma once

#include "platform/hid/HIDAccessChecking.h"

#include <string>
#include <vector>

namespace korvel {

// Answers set by a test; records which questions were asked, in order.
class InMemoryHIDAccessChecker final : public HIDAccessChecking {
public:
    bool listenPreflight = false;
    bool listenRequest = false;
    HIDAccessType hidAccess = HIDAccessType::unknown;
    bool hidRequest = false;
    bool trusted = false;
    bool postPreflight = false;
    bool trustedAfterPrompt = false;

    // One entry per call, duplicates kept, in call order. The class never clears it.
    std::vector<std::string> asked;

    bool preflightListenEventAccess() override { return answer("preflightListenEventAccess", listenPreflight); }
    bool requestListenEventAccess() override { return answer("requestListenEventAccess", listenRequest); }
    // Records its question directly because answer() handles only bool results.
    HIDAccessType checkListenEventHIDAccess() override {
        asked.emplace_back("checkListenEventHIDAccess");
        return hidAccess;
    }
    bool requestListenEventHIDAccess() override { return answer("requestListenEventHIDAccess", hidRequest); }
    bool isProcessTrusted() override { return answer("isProcessTrusted", trusted); }
    bool preflightPostEventAccess() override { return answer("preflightPostEventAccess", postPreflight); }
    bool isProcessTrustedWithPrompt() override { return answer("isProcessTrustedWithPrompt", trustedAfterPrompt); }

private:
    bool answer(const char* question, bool value) {
        asked.emplace_back(question);
        return value;
    }
};

} // namespace korvel

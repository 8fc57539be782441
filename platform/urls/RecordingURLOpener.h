#pragma once

#include "platform/urls/URLOpening.h"

#include <string>
#include <vector>

namespace korvel {

// Keeps every URL it is asked to open, for tests.
class RecordingURLOpener final : public URLOpening {
public:
    bool open(const std::string& url) override {
        openedURLs_.push_back(url);
        return true;
    }

    const std::vector<std::string>& openedURLs() const { return openedURLs_; }

private:
    std::vector<std::string> openedURLs_;
};

} // namespace korvel

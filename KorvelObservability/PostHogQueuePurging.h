#pragma once

#include <string>

namespace korvel {

// Erases what the analytics client stored on disk and keeps the two flags that say whether it
// must: the purge owed after a withdrawal of consent, and the privacy-policy version under which a
// project's queue was kept. Main thread only.
class PostHogQueuePurging {
public:
    virtual ~PostHogQueuePurging() = default;
    virtual bool isPurgeRequired(const std::string& projectToken) const = 0;
    virtual void markPurgeRequired(const std::string& projectToken) = 0;
    virtual bool needsPolicyMigration(const std::string& projectToken) const = 0;
    // Both give true on success; a failure leaves both flags as they were.
    virtual bool purgeAllQueues(const std::string& projectToken) = 0;
    virtual bool purgeQueueFiles(const std::string& projectToken) = 0;
};

} // namespace korvel

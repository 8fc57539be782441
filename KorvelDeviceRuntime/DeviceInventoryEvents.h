#pragma once

#include "concurrency/AsyncStream.h"
#include "platform/identity/UUID.h"
#include "platform/identity/UUIDGenerating.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace korvel {

// The runtime's inventory events: each a growing generation after which the subscriber re-reads
// the whole inventory snapshot. Touched only on the runtime's executor; a stream's termination
// hops back onto it to drop the subscriber.
class DeviceInventoryEvents : public std::enable_shared_from_this<DeviceInventoryEvents> {
public:
    static std::shared_ptr<DeviceInventoryEvents> make(asio::any_io_executor runtimeExecutor,
                                                       std::shared_ptr<UUIDGenerating> uuids);

    // Keeps only the newest undelivered generation; a late subscriber gets the current one at once.
    AsyncStream<int64_t> subscribe();
    void publish();
    // Ends every stream; their consumers' loops end.
    void finishAll();

    int64_t generation() const { return generation_; }
    std::size_t subscriberCount() const { return continuations_.size(); }

private:
    DeviceInventoryEvents(asio::any_io_executor runtimeExecutor, std::shared_ptr<UUIDGenerating> uuids);

    asio::any_io_executor runtimeExecutor_;
    std::shared_ptr<UUIDGenerating> uuids_;
    int64_t generation_ = 0;
    std::map<UUID, AsyncStream<int64_t>::Continuation> continuations_;
};

} // namespace korvel

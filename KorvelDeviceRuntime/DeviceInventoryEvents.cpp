/*
 * Keeps the inventory-event subscribers, keyed by a fresh UUID each, together with the generation
 * counter they receive. subscribe, publish and finishAll all touch the map and the counter, so
 * they run on the runtime executor. Only a stream's termination handler runs elsewhere, and it
 * posts back to that executor to erase its entry.
 */
#include "KorvelDeviceRuntime/DeviceInventoryEvents.h"

#include <asio/post.hpp>

namespace korvel {

std::shared_ptr<DeviceInventoryEvents> DeviceInventoryEvents::make(asio::any_io_executor runtimeExecutor,
                                                                   std::shared_ptr<UUIDGenerating> uuids) {
    return std::shared_ptr<DeviceInventoryEvents>(
        new DeviceInventoryEvents(std::move(runtimeExecutor), std::move(uuids)));
}

DeviceInventoryEvents::DeviceInventoryEvents(asio::any_io_executor runtimeExecutor,
                                             std::shared_ptr<UUIDGenerating> uuids)
    : runtimeExecutor_(std::move(runtimeExecutor)),
      uuids_(std::move(uuids)) {}

AsyncStream<int64_t> DeviceInventoryEvents::subscribe() {
    // Generation 0 means nothing has been published yet, so a new subscriber receives nothing
    // until the first publish.
    const int64_t current = generation_;
    const UUID id = uuids_->makeUUID();
    auto [stream, continuation] = AsyncStream<int64_t>::make(StreamBuffering::newest(1));
    if (current > 0) continuation.yield(current);
    // May run on any thread: only the holder of the id removes it, on the runtime's executor.
    continuation.setOnTermination([weakSelf = weak_from_this(), executor = runtimeExecutor_, id](StreamTermination) {
        asio::post(executor, [weakSelf, id] {
            if (auto self = weakSelf.lock()) self->continuations_.erase(id);
        });
    });
    continuations_.insert_or_assign(id, std::move(continuation));
    return std::move(stream);
}

void DeviceInventoryEvents::publish() {
    ++generation_;
    // Every subscriber gets the same generation; one that lags sees only the newest, as its stream
    // buffers a single value.
    for (const auto& [id, continuation] : continuations_) continuation.yield(generation_);
}

void DeviceInventoryEvents::finishAll() {
    // The map is emptied before any stream finishes, so erases posted by the termination handlers
    // find nothing to remove.
    auto finishing = std::move(continuations_);
    continuations_.clear();
    for (const auto& [id, continuation] : finishing) continuation.finish();
}

} // namespace korvel

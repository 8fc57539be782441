#pragma once

#include "Korvel/profiles/ButtonActionDispatching.h"
#include "Korvel/profiles/ButtonActionExecuting.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/identity/UUID.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace korvel {

// Turns each button action into a call on the executor, and runs a sequence as a task of its own
// on the main executor: its steps in order, with its delays slept on `clock`. Any number of
// sequences run side by side; they interleave only at delays. It logs nothing itself.
class SystemButtonActionDispatcher final : public ButtonActionDispatching,
                                           public std::enable_shared_from_this<SystemButtonActionDispatcher> {
public:
    static constexpr std::size_t maximumSequenceSteps = 20;
    static constexpr std::chrono::milliseconds maximumDelay{10000};

    // Without an executor, the system executor over uinput (its device made at once) and xdg-open.
    static std::shared_ptr<SystemButtonActionDispatcher> create(asio::any_io_executor mainExecutor,
                                                                std::shared_ptr<Clock> clock,
                                                                std::shared_ptr<ButtonActionExecuting> executor = {});

    void dispatch(const ButtonAction& action) override;
    // Cancels every running sequence; each removes its own entry when it ends.
    void cancelAll() override;

    // The identifiers of the sequences that have not ended, in map order.
    std::vector<UUID> sequenceIDs() const;

private:
    SystemButtonActionDispatcher(asio::any_io_executor mainExecutor, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<ButtonActionExecuting> executor);

    void startSequence(const std::vector<ButtonActionStep>& steps);
    void openValidatedURL(const std::string& text);
    static asio::awaitable<void> runSequence(std::shared_ptr<SystemButtonActionDispatcher> self, UUID id,
                                             std::vector<ButtonActionStep> steps);
    asio::awaitable<void> runSequenceStep(const ButtonActionStep& step);

    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<ButtonActionExecuting> executor_;
    LibuuidUUIDGenerator uuids_;
    std::map<UUID, Task<void>> sequenceTasks_;
};

} // namespace korvel

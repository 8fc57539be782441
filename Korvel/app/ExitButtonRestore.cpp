/*
 * Runs the runtime's restore coroutine on a private asio io_context that a worker thread drives,
 * and blocks the caller on a promise that the coroutine's completion handler fulfils. The caller
 * waits at most `limit`. Only when the restore ends in time is the thread joined and the context
 * freed.
 */
#include "Korvel/app/ExitButtonRestore.h"

#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace korvel {

bool restoreButtonsOutsideMainLoop(const std::shared_ptr<DeviceRuntimeControlling>& runtime,
                                   std::chrono::milliseconds limit) {
    // A runtime without TerminationButtonRestoring has nothing to hand back, so it counts as
    // ended.
    const auto restoring = std::dynamic_pointer_cast<TerminationButtonRestoring>(runtime);
    if (!restoring) return true;
    // Outlives a restore cut off at the limit: the process is ending, and its last hop may still
    // come back here.
    auto* context = new asio::io_context();
    const auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    asio::co_spawn(*context, restoring->restoreDivertedButtonsForTermination(),
                   [ended](std::exception_ptr) { ended->set_value(); });
    std::thread runner([context] { context->run(); });
    if (done.wait_for(limit) != std::future_status::ready) {
        // The thread keeps running the context after detaching, which is why the context is not
        // deleted on this path.
        runner.detach();
        logTerminationRestoreCutOff(*restoring, limit);
        return false;
    }
    // Join before delete: the worker may still be inside run() after the handler has set the
    // promise.
    runner.join();
    delete context;
    return true;
}

} // namespace korvel

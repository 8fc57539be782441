#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/ChangeNotifier.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace korvel {

// Keeps the status item current: the first change of the battery level, DPI, polling rate, name
// or connection after an arming schedules one main-executor task, which calls `onChange` and arms
// again. The change handler itself only schedules, so `onChange` reads the model after the change
// has finished. Main thread only.
class MenuBarStatusObserver : public std::enable_shared_from_this<MenuBarStatusObserver> {
public:
    // Armed at once; neither creation nor arming calls `onChange`.
    static std::shared_ptr<MenuBarStatusObserver>
    make(std::shared_ptr<DeviceModel> device, asio::any_io_executor mainExecutor, std::function<void()> onChange);

    MenuBarStatusObserver(const MenuBarStatusObserver&) = delete;
    MenuBarStatusObserver& operator=(const MenuBarStatusObserver&) = delete;

    const std::shared_ptr<DeviceModel>& device() const { return device_; }
    bool isArmed() const { return armed_; }

    // Arms the one-shot tracking again.
    void startObserving();

private:
    MenuBarStatusObserver() = default;
    void handleChange(DeviceModel::Field field);

    std::shared_ptr<DeviceModel> device_;
    asio::any_io_executor mainExecutor_;
    std::function<void()> onChange_;
    ChangeNotifier<DeviceModel::Field>::Subscription tracking_;
    bool armed_ = false;
};

} // namespace korvel

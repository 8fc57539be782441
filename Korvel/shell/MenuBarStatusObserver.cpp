/*
 * Runs the one-shot status observer. A subscription on the device model passes fields to
 * handleChange, which drops the subscription and posts one task; that task calls onChange and
 * subscribes again.
 */
#include "Korvel/shell/MenuBarStatusObserver.h"

#include <asio/post.hpp>

namespace korvel {

namespace {

bool isStatusField(DeviceModel::Field field) {
    switch (field) {
    case DeviceModel::Field::batteryPercent:
    case DeviceModel::Field::dpiValue:
    case DeviceModel::Field::pollingRateHz:
    case DeviceModel::Field::deviceName:
    case DeviceModel::Field::isConnected: return true;
    default: return false;
    }
}

} // namespace

std::shared_ptr<MenuBarStatusObserver> MenuBarStatusObserver::make(std::shared_ptr<DeviceModel> device,
                                                                   asio::any_io_executor mainExecutor,
                                                                   std::function<void()> onChange) {
    std::shared_ptr<MenuBarStatusObserver> observer(new MenuBarStatusObserver());
    observer->device_ = std::move(device);
    observer->mainExecutor_ = std::move(mainExecutor);
    observer->onChange_ = std::move(onChange);
    observer->startObserving();
    return observer;
}

void MenuBarStatusObserver::startObserving() {
    // The callback holds only a weak reference, so the model's subscription does not keep the
    // observer alive.
    const std::weak_ptr<MenuBarStatusObserver> weak = weak_from_this();
    armed_ = true;
    tracking_ = device_->observe([weak](DeviceModel::Field field) {
        if (const auto self = weak.lock()) self->handleChange(field);
    });
}

void MenuBarStatusObserver::handleChange(DeviceModel::Field field) {
    if (!armed_ || !isStatusField(field)) return;
    armed_ = false;
    // Dropping the subscription stops further notifications, so a burst of changes yields a single
    // posted task.
    tracking_.reset();
    const std::weak_ptr<MenuBarStatusObserver> weak = weak_from_this();
    asio::post(mainExecutor_, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        if (self->onChange_) self->onChange_();
        // Re-arming happens after onChange returns, so the next qualifying change schedules the
        // next task.
        self->startObserving();
    });
}

} // namespace korvel

#include "Korvel/app/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvel {

namespace {

// Asio's handlers are move-only, which std::function is not.
class PostedWork {
public:
    template <typename Function>
    explicit PostedWork(Function&& function)
        : body_(std::make_unique<Body<std::decay_t<Function>>>(std::forward<Function>(function))) {}

    void operator()() { body_->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <typename Function>
    struct Body final : Base {
        explicit Body(Function f) : function(std::move(f)) {}
        void run() override { function(); }
        Function function;
    };
    std::unique_ptr<Base> body_;
};

const QEvent::Type drainEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

struct QtMainLoop::Impl {
    // Runs the posted work when the Qt loop delivers its event; lives on the main thread.
    class Receiver final : public QObject {
    public:
        explicit Receiver(Impl& owner) : owner_(owner) {}
        bool event(QEvent* event) override {
            if (event->type() != drainEventType) return QObject::event(event);
            owner_.drain();
            return true;
        }

    private:
        Impl& owner_;
    };

    Impl() : keepAlive(asio::make_work_guard(reactor)), receiver(*this) {
        reactorThread = std::thread([this] { reactor.run(); });
    }

    ~Impl() {
        keepAlive.reset();
        reactor.stop();
        reactorThread.join();
        dropPending();
    }

    // Work never run is dropped on the main thread, with the objects it captured. Dropping a
    // coroutine's work can post its clean-up: that is dropped in turn, outside the lock.
    void dropPending() {
        for (;;) {
            std::deque<PostedWork> batch;
            {
                std::lock_guard lock(mutex);
                closing = true;
                if (queue.empty()) return;
                batch.swap(queue);
            }
        }
    }

    template <typename Function>
    void post(Function&& function) {
        {
            std::lock_guard lock(mutex);
            queue.emplace_back(std::forward<Function>(function));
            if (drainScheduled || closing) return;
            drainScheduled = true;
        }
        // Thread-safe; one event stands for every item queued until it is handled.
        QCoreApplication::postEvent(&receiver, new QEvent(drainEventType));
    }

    // Runs what was queued before this turn; work queued meanwhile waits for the next event, so
    // the Qt loop's own events (input, painting, timers) are never starved.
    void drain() {
        std::deque<PostedWork> batch;
        {
            std::lock_guard lock(mutex);
            if (closing) return;
            batch.swap(queue);
            drainScheduled = false;
        }
        for (auto& work : batch) work();
        if (afterDrain) afterDrain();
    }

    bool hasPending() {
        std::lock_guard lock(mutex);
        return !queue.empty();
    }

    asio::io_context reactor;
    asio::executor_work_guard<asio::io_context::executor_type> keepAlive;
    std::thread reactorThread;
    std::mutex mutex;
    std::deque<PostedWork> queue;
    bool drainScheduled = false;
    bool closing = false;
    // Main thread only: runUntil's check.
    std::function<void()> afterDrain;
    Receiver receiver;
};

namespace {

// The executor over the Qt loop, as Asio's executor concept asks: the context it reports is the
// reactor's io_context (so descriptors register there); execution always goes to the Qt loop.
class QtMainExecutor {
public:
    explicit QtMainExecutor(QtMainLoop::Impl* loop) noexcept : loop_(loop) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return loop_->reactor; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    QtMainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function>
    void execute(Function&& function) const {
        loop_->post(std::forward<Function>(function));
    }

    bool operator==(const QtMainExecutor& other) const noexcept { return loop_ == other.loop_; }
    bool operator!=(const QtMainExecutor& other) const noexcept { return loop_ != other.loop_; }

private:
    QtMainLoop::Impl* loop_;
};

} // namespace

QtMainLoop::QtMainLoop() {
    if (!QCoreApplication::instance()) throw std::logic_error("QtMainLoop needs a QCoreApplication");
    impl_ = std::make_unique<Impl>();
}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::runPending(int rounds) {
    for (int round = 0; round < rounds && impl_->hasPending(); ++round) impl_->drain();
}

bool QtMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop nested;
    bool reached = false;
    impl_->afterDrain = [&] {
        if (!done()) return;
        reached = true;
        nested.quit();
    };
    QTimer::singleShot(limit, &nested, [&nested] { nested.quit(); });
    nested.exec();
    impl_->afterDrain = nullptr;
    return reached;
}

void QtMainLoop::shutdown() { impl_->dropPending(); }

asio::any_io_executor QtMainLoop::executor() const { return asio::any_io_executor(QtMainExecutor(impl_.get())); }

} // namespace korvel

/*
 * Captures log lines for tests. A mutex-guarded spdlog sink is attached to the process-wide
 * distribution sink for as long as the CapturingLogSink lives. For each line it splits the logger
 * name into subsystem and category and stores the result. Every query copies the whole captured
 * list under the sink's lock and then filters the copy, so tests can query while other threads are
 * still logging.
 */
#include "platform/log/CapturingLogSink.h"

#include "platform/log/LogBackend.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace korvel {

class CapturingLogSink::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // Logger names are "subsystem:category", split at the first separator: "com.x:Net" gives
        // subsystem "com.x" and category "Net". A name without a separator becomes the whole
        // subsystem, with an empty category.
        const std::string_view name(message.logger_name.data(), message.logger_name.size());
        const auto separator = name.find(detail::loggerNameSeparator);
        LogLine line{detail::logLevelFrom(message.level), std::string(name.substr(0, separator)),
                     separator == std::string_view::npos ? std::string() : std::string(name.substr(separator + 1)),
                     std::string(message.payload.data(), message.payload.size())};
        lines_.push_back(std::move(line)); // base_sink holds mutex_ here
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

CapturingLogSink::CapturingLogSink() : sink_(std::make_shared<Sink>()) {
    // Trace is spdlog's lowest level, so every line that the distribution passes on reaches the
    // capture, whatever level standard error is set to.
    sink_->set_level(spdlog::level::trace);
    detail::logDistribution()->add_sink(sink_);
}

// Detaching here means no line arrives after the owner is gone, even though the distribution would
// otherwise keep its own shared pointer to the sink.
CapturingLogSink::~CapturingLogSink() { detail::logDistribution()->remove_sink(sink_); }

std::vector<LogLine> CapturingLogSink::lines() const { return sink_->lines(); }

std::vector<LogLine> CapturingLogSink::linesOf(std::string_view category) const {
    auto all = lines();
    // Only the category is compared, so lines from every subsystem that use this category are
    // kept.
    std::erase_if(all, [category](const LogLine& line) { return line.category != category; });
    return all;
}

bool CapturingLogSink::contains(LogLevel level, std::string_view category, std::string_view message) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const LogLine& line) {
        return line.level == level && line.category == category && line.message == message;
    });
}

void CapturingLogSink::clear() { sink_->clear(); }

} // namespace korvel

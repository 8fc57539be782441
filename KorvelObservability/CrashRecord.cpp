/*
 * Reads the line-based text that the fatal-signal handler writes and turns it into a CrashRecord,
 * then turns a record into a fatal CrashEvent. parse requires an exact header line, then reads
 * "key words..." lines in any order, skips malformed frame and module lines one by one, and
 * rejects the whole text only for a bad header, a bad time or a missing signal. Frames keep a
 * module index plus offset until event() looks the index up in the module table, so the table may
 * come after the frames, as the handler writes it.
 */
#include "KorvelObservability/CrashRecord.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <ratio>

namespace korvel {

namespace {

// Frame lines past this count are read and ignored, which bounds the memory a damaged or huge
// record can take.
constexpr size_t crashRecordMaximumFrames = 512;

// Decimal, or hexadecimal after a "0x" prefix, and the whole text must be consumed: "0x1f" gives
// 31, while "12 " or a bare "0x" fails. from_chars takes no leading '+' or space.
template <typename Integer>
bool parseCrashRecordNumber(std::string_view text, Integer& value) {
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The time of a "time <seconds> <nanoseconds>" line, when the clock can hold it.
std::optional<CrashTimestamp> crashRecordTime(std::string_view seconds, std::string_view nanoseconds) {
    int64_t wholeSeconds = 0;
    int64_t fraction = 0;
    if (!parseCrashRecordNumber(seconds, wholeSeconds) || !parseCrashRecordNumber(nanoseconds, fraction)) {
        return std::nullopt;
    }
    // The nanosecond part must be a proper fraction of a second, so "time 5 1000000000" is
    // rejected rather than carried into the seconds.
    if (fraction < 0 || fraction >= 1'000'000'000) return std::nullopt;
    // Checked: a time far outside the clock's range must not wrap into a plausible one.
    int64_t total = 0;
    // For example 9300000000 seconds times 10^9 exceeds the int64 maximum of about 9.22 * 10^18,
    // so the record is refused instead of getting a wrapped time.
    if (__builtin_mul_overflow(wholeSeconds, int64_t{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, fraction, &total)) {
        return std::nullopt;
    }
    // A tick of one nanosecond or coarser means any int64 nanosecond count fits the clock's
    // duration; with a coarser tick, duration_cast truncates toward zero.
    static_assert(std::ratio_less_equal_v<std::nano, CrashTimestamp::period>, "the clock holds any nanosecond count");
    return CrashTimestamp(std::chrono::duration_cast<CrashTimestamp::duration>(std::chrono::nanoseconds(total)));
}

// Splits off the next space-separated word.
std::string_view nextCrashRecordWord(std::string_view& line) {
    const auto space = line.find(' ');
    const auto word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return word;
}

// Lower-case with no leading zeros, so 0 gives "0x0", the same form the handler writes and
// parseCrashRecordNumber reads back.
std::string crashRecordHex(uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

} // namespace

// Each pass cuts one line off the front of text; an empty text never sees a signal line and so
// returns empty.
std::optional<CrashRecord> CrashRecord::parse(std::string_view text) {
    CrashRecord record;
    bool sawHeader = false;
    bool sawSignal = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        auto line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!sawHeader) {
            // The header must be the first line, exactly, with no trailing space or carriage
            // return.
            if (line != "korvel-crash-record 1") return std::nullopt;
            sawHeader = true;
            continue;
        }
        // A line cut short by the crash itself has no newline: ignore it.
        if (newline == std::string_view::npos) break;
        const auto key = nextCrashRecordWord(line);
        if (key == "signal") {
            // A later signal line overrides an earlier one, and a zero, negative or unreadable
            // value clears sawSignal again.
            sawSignal = parseCrashRecordNumber(line, record.signal) && record.signal > 0;
        } else if (key == "time") {
            const auto seconds = nextCrashRecordWord(line);
            // The words after the seconds, up to the line's end, are taken as the nanoseconds, so
            // extra words make the time fail.
            const auto time = crashRecordTime(seconds, line);
            // The handler writes the clock as it read it: anything else is damage.
            if (!time) return std::nullopt;
            record.time = *time;
        } else if (key == "release") {
            // An empty value leaves the field absent rather than holding an empty text.
            if (!line.empty()) record.release = std::string(line);
        } else if (key == "environment") {
            if (!line.empty()) record.environment = std::string(line);
        } else if (key == "address") {
            // Its result is ignored, so a bad address line does not reject the record.
            parseCrashRecordNumber(line, record.address);
        } else if (key == "frame") {
            if (record.frames.size() >= crashRecordMaximumFrames) continue;
            const auto moduleText = nextCrashRecordWord(line);
            Frame frame;
            // A frame line is "<module index or -> <offset>"; the offset is read before the module
            // so either bad word drops just this frame.
            if (!parseCrashRecordNumber(line, frame.offset)) continue;
            if (moduleText != "-") {
                size_t module = 0;
                if (!parseCrashRecordNumber(moduleText, module)) continue;
                frame.module = module;
            }
            record.frames.push_back(frame);
        } else if (key == "module") {
            size_t index = 0;
            Module module;
            // A module line is "<index> <base> <path>", and the path is the rest of the line,
            // spaces included; emplace keeps the first line seen for a repeated index.
            if (!parseCrashRecordNumber(nextCrashRecordWord(line), index)) continue;
            if (!parseCrashRecordNumber(nextCrashRecordWord(line), module.base)) continue;
            if (line.empty()) continue;
            module.path = std::string(line);
            record.modules.emplace(index, std::move(module));
        }
    }
    // Only the signal is required: a record without a usable one is empty even when every other
    // line parsed.
    if (!sawSignal) return std::nullopt;
    return record;
}

// The six names match the signals the handler installs for; any other number is reported as, for
// example, "signal 7".
std::string CrashRecord::signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal " + std::to_string(signal);
    }
}

CrashEvent CrashRecord::event() const {
    CrashException exception;
    exception.type = signalName(signal);
    // For signal SIGSEGV and address 16 this reads "Fatal signal SIGSEGV at address 0x10".
    exception.value = "Fatal signal " + exception.type + " at address " + crashRecordHex(address);
    exception.mechanism = CrashExceptionMechanism{
        .type = "signalhandler",
        .description = std::nullopt,
        .data = {{"signal", std::to_string(signal)}, {"address", crashRecordHex(address)}},
        .helpLink = std::nullopt,
        .handled = false,
    };
    // Walking in reverse turns the record's innermost-first order into the event's innermost-last
    // order.
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        CrashStackFrame stackFrame;
        const auto module = frame->module ? modules.find(*frame->module) : modules.end();
        // A module index whose table line was lost says nothing about where the frame was.
        if (frame->module && module == modules.end()) continue;
        if (module != modules.end()) {
            stackFrame.module = module->second.path;
            stackFrame.fileName = module->second.path;
            stackFrame.imageAddress = module->second.base;
            // The offset is relative to the module's base, so base 0x7f0000 and offset 0x1a2 give
            // 0x7f01a2.
            stackFrame.instructionAddress = module->second.base + frame->offset;
        } else {
            // A frame that lay in no known module was written with its absolute address as the
            // offset.
            stackFrame.instructionAddress = frame->offset;
        }
        exception.frames.push_back(std::move(stackFrame));
    }
    // eventID stays empty here.
    CrashEvent event;
    event.timestamp = time;
    event.level = CrashLevel::fatal;
    event.release = release;
    event.environment = environment;
    event.exceptions.push_back(std::move(exception));
    return event;
}

} // namespace korvel

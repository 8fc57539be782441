/*
 * Installs a process-wide handler for six fatal signals that leaves a crash record file in the
 * text form CrashRecord::parse reads. install does all the work that needs allocation or the
 * loader beforehand: it fixes the record path, scans the loaded modules into a range array and a
 * ready-made table text, builds the release and environment lines, primes the stack walk and maps
 * an alternate stack, all kept in this namespace's globals. When a signal arrives,
 * crashHandlerEntry writes the header, signal, time and address, the run lines, one frame line per
 * return address and finally the module table, using only fixed buffers, open, write and close. It
 * then restores the previous actions and re-raises when the signal would not recur by itself;
 * uninstall restores those actions and frees what install allocated.
 */
#include "KorvelObservability/CrashSignalHandler.h"

#include "KorvelObservability/CrashEnvelope.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace korvel {

namespace {

// The slot of each signal here is also its slot in crashHandlerPrevious, so install, the handler
// and uninstall all walk this array in the same order.
constexpr std::array<int, 6> crashHandlerSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Modules beyond this count get no range entry, so addresses inside them are written as "-" frames
// with absolute addresses.
constexpr size_t crashHandlerMaximumModules = 1024;
// The walk keeps at most 128 return addresses, well under the 512 frames CrashRecord::parse
// accepts.
constexpr int crashHandlerMaximumFrames = 128;
// sigaltstack is per thread, so only the installing thread gets this stack, which lets the handler
// run there even after its own stack is exhausted.
constexpr size_t crashHandlerAltStackSize = 256 * 1024;

// start and end span the module's loadable segments in memory; base is the load address that frame
// offsets are taken from, which can differ from start.
struct CrashHandlerModule {
    uintptr_t start;
    uintptr_t end;
    uintptr_t base;
};

// Everything the handler reads is prepared at install; the handler itself allocates nothing.
CrashHandlerModule crashHandlerModules[crashHandlerMaximumModules];
// Each entry below this count lines up with the "module <index>" line of the same index in the
// table text.
size_t crashHandlerModuleCount = 0;
// A fixed, NUL-terminated copy, so the handler can pass it to open without touching a std::string.
char crashHandlerRecordPath[PATH_MAX];
// Heap texts built at install; the handler reads only their data and size, and uninstall deletes
// them.
std::string* crashHandlerModuleTable = nullptr;
std::string* crashHandlerRunLines = nullptr;
struct sigaction crashHandlerPrevious[crashHandlerSignals.size()];
stack_t crashHandlerPreviousAltStack;
void* crashHandlerAltStack = nullptr;
pthread_t crashHandlerThread;
std::atomic<bool> crashHandlerInstalled{false};
// Only the first signal to arrive writes a record; a second one, from another thread or a fault
// inside the handler, skips straight to restoring and re-raising.
std::atomic<bool> crashHandlerEntered{false};

// Partial writes are continued and EINTR retried; any other error abandons the rest of the text
// without reporting it.
void crashHandlerWriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const auto written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Appends text to a fixed buffer; returns the new length.
size_t crashHandlerAppend(char* buffer, size_t length, size_t capacity, const char* text) {
    while (*text != '\0' && length < capacity) buffer[length++] = *text++;
    // Text past capacity is dropped without notice, and no terminating NUL is written: callers
    // carry the length instead.
    return length;
}

// Digits come out least significant first and are copied back reversed; 24 places cover the 20
// digits of any uint64_t, so 305 is stored as "503" and appended as "305".
size_t crashHandlerAppendDecimal(char* buffer, size_t length, size_t capacity, uint64_t value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && length < capacity) buffer[length++] = digits[--count];
    return length;
}

// At most 16 hexadecimal digits plus the "0x" prefix; 0 is written as "0x0", matching what
// CrashRecord reads.
size_t crashHandlerAppendHex(char* buffer, size_t length, size_t capacity, uint64_t value) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = hexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    length = crashHandlerAppend(buffer, length, capacity, "0x");
    while (count > 0 && length < capacity) buffer[length++] = digits[--count];
    return length;
}

// The interrupted instruction comes from the saved machine context; on other architectures, or
// without a context, 0 is returned and the PC search in crashHandlerWriteRecord is skipped.
uintptr_t crashHandlerContextPC(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

// A linear search of the module ranges: inside one the line is "frame <index> <offset from base>",
// otherwise "frame - <absolute address>". 96 bytes hold the longest form, about 30 characters.
void crashHandlerWriteFrame(int fd, uintptr_t address) {
    char line[96];
    size_t length = crashHandlerAppend(line, 0, sizeof line, "frame ");
    for (size_t index = 0; index < crashHandlerModuleCount; ++index) {
        const auto& module = crashHandlerModules[index];
        if (address >= module.start && address < module.end) {
            length = crashHandlerAppendDecimal(line, length, sizeof line, index);
            length = crashHandlerAppend(line, length, sizeof line, " ");
            length = crashHandlerAppendHex(line, length, sizeof line, address - module.base);
            length = crashHandlerAppend(line, length, sizeof line, "\n");
            crashHandlerWriteAll(fd, line, length);
            return;
        }
    }
    length = crashHandlerAppend(line, length, sizeof line, "- ");
    length = crashHandlerAppendHex(line, length, sizeof line, address);
    length = crashHandlerAppend(line, length, sizeof line, "\n");
    crashHandlerWriteAll(fd, line, length);
}

// O_TRUNC makes a second write to the same path replace the first; mode 0600 keeps the record
// readable by the owner only. When open fails no record is left at all.
void crashHandlerWriteRecord(int signalNumber, siginfo_t* info, void* context) {
    const int fd = ::open(crashHandlerRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[128];
    // The header and the signal line are gathered in one buffer with the time and address lines,
    // about 70 characters at most, and written in one call.
    size_t length = crashHandlerAppend(line, 0, sizeof line, "korvel-crash-record 1\nsignal ");
    length = crashHandlerAppendDecimal(line, length, sizeof line, static_cast<uint64_t>(signalNumber));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    length = crashHandlerAppend(line, length, sizeof line, "\ntime ");
    length = crashHandlerAppendDecimal(line, length, sizeof line, static_cast<uint64_t>(now.tv_sec));
    length = crashHandlerAppend(line, length, sizeof line, " ");
    length = crashHandlerAppendDecimal(line, length, sizeof line, static_cast<uint64_t>(now.tv_nsec));
    length = crashHandlerAppend(line, length, sizeof line, "\naddress ");
    // A null siginfo is recorded as address 0x0.
    const auto faultAddress = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    length = crashHandlerAppendHex(line, length, sizeof line, faultAddress);
    length = crashHandlerAppend(line, length, sizeof line, "\n");
    crashHandlerWriteAll(fd, line, length);
    // Placed before the frames so release and environment survive even when the record is cut
    // short during the walk.
    if (crashHandlerRunLines != nullptr)
        crashHandlerWriteAll(fd, crashHandlerRunLines->data(), crashHandlerRunLines->size());

    // The walk starts in this handler and the signal trampoline: begin at the interrupted
    // instruction when the walk finds it, else put it first.
    void* frames[crashHandlerMaximumFrames];
    // The unwinder was already loaded by the priming walk in install, so this call does not have
    // to load it inside the handler.
    const int count = ::backtrace(frames, crashHandlerMaximumFrames);
    const auto pc = crashHandlerContextPC(context);
    // With no match only the innermost entry is skipped, and the PC, when known, is written ahead
    // of the remaining frames.
    int first = 1;
    bool foundPC = false;
    for (int index = 0; index < count; ++index) {
        if (pc != 0 && reinterpret_cast<uintptr_t>(frames[index]) == pc) {
            first = index;
            foundPC = true;
            break;
        }
    }
    if (!foundPC && pc != 0) crashHandlerWriteFrame(fd, pc);
    for (int index = first; index < count; ++index)
        crashHandlerWriteFrame(fd, reinterpret_cast<uintptr_t>(frames[index]));

    // The table comes last; a record cut short before it loses its module lines, and
    // CrashRecord::event then drops every frame that names a missing index.
    if (crashHandlerModuleTable != nullptr)
        crashHandlerWriteAll(fd, crashHandlerModuleTable->data(), crashHandlerModuleTable->size());
    ::close(fd);
}

// open and write can change errno, so it is saved and put back for the interrupted code.
void crashHandlerEntry(int signalNumber, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // exchange sets the flag and returns its old value in one step, so concurrent signals cannot
    // both write the record.
    if (!crashHandlerEntered.exchange(true)) crashHandlerWriteRecord(signalNumber, info, context);
    // Every previous action is restored, not only this signal's, so a later fault of any kind goes
    // straight to the earlier handler or the default.
    for (size_t slot = 0; slot < crashHandlerSignals.size(); ++slot)
        ::sigaction(crashHandlerSignals[slot], &crashHandlerPrevious[slot], nullptr);
    errno = savedErrno;
    // A fault of the hardware happens again when the handler returns, now under the previous action;
    // a signal sent by a process (raise, abort, kill) and a trap do not, so send it again.
    if (info == nullptr || info->si_code <= 0 || signalNumber == SIGTRAP) ::raise(signalNumber);
}

// table gathers the module lines; executable stands in for the main program, whose dlpi_name is
// empty.
struct CrashHandlerModuleScan {
    std::string table;
    std::string executable;
};

// The range spans the lowest to highest loadable segment: load address 0x7f00000000 with segments
// at 0 (size 0x1000) and 0x2000 (size 0x500) gives [0x7f00000000, 0x7f00002500). Returning 1 at
// the cap ends dl_iterate_phdr.
int crashHandlerCollectModule(dl_phdr_info* info, size_t, void* data) {
    auto& scan = *static_cast<CrashHandlerModuleScan*>(data);
    if (crashHandlerModuleCount >= crashHandlerMaximumModules) return 1;
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const auto& header = info->dlpi_phdr[index];
        if (header.p_type != PT_LOAD) continue;
        low = std::min<uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    // A module with no loadable segment takes no index, so range entries and table lines stay
    // numbered alike from 0.
    if (low >= high) return 0;
    std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (path.empty()) path = scan.executable;
    // A path holding a newline would split its module line in two, so such a module, or one with
    // no known path, is left out.
    if (path.empty() || path.find('\n') != std::string::npos) return 0;
    // The same index names the range entry and the table line, which is how a frame's index is
    // resolved back to a path and base in CrashRecord::event.
    const auto index = crashHandlerModuleCount++;
    crashHandlerModules[index] = {low, high, info->dlpi_addr};
    char base[24];
    const auto length = crashHandlerAppendHex(base, 0, sizeof base, info->dlpi_addr);
    // Written as "module <index> <hex base> <path>", the form CrashRecord::parse reads.
    scan.table += "module " + std::to_string(index) + " " + std::string(base, length) + " " + path + "\n";
    return 0;
}

// "<key> <value>\n", or nothing for a value that is empty or would not stay on its line.
std::string crashHandlerRunLine(std::string_view key, std::string_view value) {
    // For example release "1.2" gives "release 1.2\n", while "1.2\n" gives nothing, so the record
    // simply lacks that line.
    if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) return {};
    return std::string(key) + " " + std::string(value) + "\n";
}

// The link names the running executable; on failure the result is empty and the main program is
// left out of the module table.
std::string crashHandlerExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace

bool CrashSignalHandler::install(const std::filesystem::path& recordsDirectory, std::string_view release,
                                 std::string_view environment) {
    // exchange lets one caller through even when several install at once; every failure path below
    // resets the flag so a later install can try again.
    if (crashHandlerInstalled.exchange(true)) return false;
    std::error_code error;
    std::filesystem::create_directories(recordsDirectory, error);
    // Named by a fresh event id plus the extension, so each installation writes to its own file; a
    // path that would not fit the fixed buffer with its NUL is refused.
    const auto recordPath = (recordsDirectory / (CrashEnvelope::newEventID() + std::string(recordExtension))).string();
    if (error || recordPath.size() >= sizeof crashHandlerRecordPath) {
        crashHandlerInstalled = false;
        return false;
    }
    std::memcpy(crashHandlerRecordPath, recordPath.c_str(), recordPath.size() + 1);

    CrashHandlerModuleScan scan{{}, crashHandlerExecutablePath()};
    // Reset so a second installation after uninstall numbers its modules from 0 again.
    crashHandlerModuleCount = 0;
    ::dl_iterate_phdr(crashHandlerCollectModule, &scan);
    // Allocated here, not in the handler, and freed in uninstall.
    crashHandlerModuleTable = new std::string(std::move(scan.table));
    crashHandlerRunLines =
        new std::string(crashHandlerRunLine("release", release) + crashHandlerRunLine("environment", environment));

    // The first walk loads the unwinder; doing it here keeps the loader out of the handler.
    void* primer[4];
    ::backtrace(primer, 4);

    // When mapping or sigaltstack fails, the handler is still installed but runs on the faulting
    // thread's own stack.
    crashHandlerAltStack =
        ::mmap(nullptr, crashHandlerAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (crashHandlerAltStack == MAP_FAILED) {
        crashHandlerAltStack = nullptr;
    } else {
        stack_t stack{};
        stack.ss_sp = crashHandlerAltStack;
        stack.ss_size = crashHandlerAltStackSize;
        stack.ss_flags = 0;
        if (::sigaltstack(&stack, &crashHandlerPreviousAltStack) != 0) {
            ::munmap(crashHandlerAltStack, crashHandlerAltStackSize);
            crashHandlerAltStack = nullptr;
        }
    }
    // Remembered so uninstall releases the alternate stack only when called on this same thread.
    crashHandlerThread = ::pthread_self();
    // Cleared so a new installation writes a record again even after an earlier one already had.
    crashHandlerEntered = false;

    // SA_SIGINFO supplies the siginfo and context the record needs; SA_ONSTACK uses the alternate
    // stack on threads that have one. No SA_RESETHAND is set because crashHandlerEntry restores
    // the previous actions itself.
    struct sigaction action {};
    action.sa_sigaction = crashHandlerEntry;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Each previous action is kept in the slot of its signal, to be restored by the handler or
    // uninstall.
    for (size_t slot = 0; slot < crashHandlerSignals.size(); ++slot)
        ::sigaction(crashHandlerSignals[slot], &action, &crashHandlerPrevious[slot]);
    return true;
}

void CrashSignalHandler::uninstall() {
    // Without an installation there is nothing to restore, so the call is a no-op.
    if (!crashHandlerInstalled) return;
    for (size_t slot = 0; slot < crashHandlerSignals.size(); ++slot)
        ::sigaction(crashHandlerSignals[slot], &crashHandlerPrevious[slot], nullptr);
    // The alternate stack belongs to the installing thread; from another one it stays mapped.
    if (crashHandlerAltStack != nullptr && ::pthread_equal(crashHandlerThread, ::pthread_self()) != 0) {
        ::sigaltstack(&crashHandlerPreviousAltStack, nullptr);
        ::munmap(crashHandlerAltStack, crashHandlerAltStackSize);
    }
    crashHandlerAltStack = nullptr;
    // The signal actions are restored before these texts are freed, so a signal arriving afterward
    // cannot reach a handler that reads freed memory.
    delete crashHandlerModuleTable;
    crashHandlerModuleTable = nullptr;
    delete crashHandlerRunLines;
    crashHandlerRunLines = nullptr;
    // Cleared last, which allows a later install.
    crashHandlerInstalled = false;
}

} // namespace korvel

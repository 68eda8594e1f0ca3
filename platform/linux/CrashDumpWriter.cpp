/*
 * Builds a small minidump of the running program ahead of time and writes it from a fatal-signal
 * handler. install records the dump path and calls prepareDump, which lays out the header, stream
 * directory, system information and a one-module list in a static buffer. install then sets
 * handleFatalSignal for the fatal signals, running on an alternate stack. When a signal arrives,
 * the handler fills only the reserved exception stream and thread context, writes the buffer to a
 * new file, restores the earlier actions and lets the signal take its old course.
 */
#include "platform/CrashDumpWriter.h"
#include "platform/MinidumpFormat.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
using namespace MinidumpFormat;

// previousActions is indexed in the same order as these signals.
constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr size_t maximumPathBytes = 4096;

// Everything below is filled in by install() and only read by the handler.
alignas (16) uint8_t dumpBuffer[32768];
uint32_t dumpSize = 0;
uint32_t exceptionStreamOffset = 0;
uint32_t contextOffset = 0;
char dumpPath[maximumPathBytes] = {};
struct sigaction previousActions[std::size (fatalSignals)];
alignas (16) uint8_t alternateStack[65536];
// Only the first thread to flip this flag fills and writes the dump.
std::atomic<bool> handlerEntered { false };
bool handlerInstalled = false;

//==============================================================================
void put16 (uint32_t offset, uint16_t value)
{
    // Values are stored little-endian byte by byte, whatever the host's byte order.
    dumpBuffer[offset] = (uint8_t) value;
    dumpBuffer[offset + 1] = (uint8_t) (value >> 8);
}

void put32 (uint32_t offset, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        dumpBuffer[offset + i] = (uint8_t) (value >> (8 * i));
}

void put64 (uint32_t offset, uint64_t value)
{
    for (uint32_t i = 0; i < 8; ++i)
        dumpBuffer[offset + i] = (uint8_t) (value >> (8 * i));
}

/** Packs "major.minor.build[.revision]" the way VS_FIXEDFILEINFO holds it. */
void getVersionWords (const juce::String& version, uint32_t& mostSignificant, uint32_t& leastSignificant)
{
    auto parts = juce::StringArray::fromTokens (version, ".", "");
    // Each part is clamped to 16 bits, and a missing or non-numeric part becomes 0. Example:
    // "1.2.3" gives 0x00010002 and 0x00030000.
    auto part = [&parts] (int index)
    { return (uint32_t) juce::jlimit (0, 0xffff, parts[index].getIntValue()); };
    mostSignificant = (part (0) << 16) | part (1);
    leastSignificant = (part (2) << 16) | part (3);
}

struct ImageRange
{
    uint64_t base = 0, size = 0;
};

/** Where the main program is loaded: the first object the loader reports. */
ImageRange findMainProgram()
{
    ImageRange range;

    // The callback returns 1 after the first object, which stops the iteration, so only the main
    // program is measured.
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
                     {
                         auto& found = *static_cast<ImageRange*> (data);
                         uint64_t low = UINT64_MAX, high = 0;

                         for (int i = 0; i < info->dlpi_phnum; ++i)
                         {
                             auto& header = info->dlpi_phdr[i];

                             if (header.p_type == PT_LOAD)
                             {
                                 low = std::min<uint64_t> (low, header.p_vaddr);
                                 high = std::max<uint64_t> (high, header.p_vaddr + header.p_memsz);
                             }
                         }

                         if (high > low)
                         {
                             // The base is the load bias plus the lowest PT_LOAD address. The size
                             // runs to the highest segment end, so gaps between segments are
                             // counted.
                             found.base = info->dlpi_addr + low;
                             found.size = high - low;
                         }

                         return 1; },
                     &range);

    return range;
}

uint16_t getArchitecture()
{
#if defined(__x86_64__)
    return architectureAmd64;
#elif defined(__aarch64__)
    return architectureArm64;
#else
    return architectureUnknown;
#endif
}

/** Lays out header, directory, system information, module list and names; reserves
    the exception stream and the largest thread context. Returns false when it does not fit.
*/
bool prepareDump (const juce::String& executablePath, const juce::String& version)
{
    std::memset (dumpBuffer, 0, sizeof (dumpBuffer));

    constexpr uint32_t streamCount = 3;
    const uint32_t directoryOffset = headerSize;
    const uint32_t systemInfoOffset = directoryOffset + streamCount * directoryEntrySize;
    const uint32_t emptyStringOffset = systemInfoOffset + systemInfoSize;
    // The 8 zero bytes at emptyStringOffset form an empty string (zero length plus terminator),
    // which is used for the service pack text.
    exceptionStreamOffset = emptyStringOffset + 8;
    contextOffset = exceptionStreamOffset + exceptionStreamSize;
    // The context area is sized for the most registers and frames: two 32-bit counts, then 8 bytes
    // for each value.
    const uint32_t contextMaximumSize = 8 + 8 * (maximumRegisters + maximumFrames);
    const uint32_t moduleListOffset = contextOffset + contextMaximumSize;
    const uint32_t moduleListSize = 4 + moduleSize;
    const uint32_t nameOffset = moduleListOffset + moduleListSize;

    auto name = executablePath.toUTF16();
    const auto nameUnits = (uint32_t) (juce::CharPointer_UTF16::getBytesRequiredFor (executablePath.getCharPointer()) / 2);
    // The name takes a 32-bit byte length, the UTF-16 units, and a 2-byte zero that the memset
    // already supplies.
    const uint32_t end = nameOffset + 4 + 2 * nameUnits + 2;

    // When the name does not fit, install returns false before any handler is set.
    if (end > sizeof (dumpBuffer))
        return false;

    // Header.
    put32 (0, signature);
    put32 (4, MinidumpFormat::version);
    put32 (headerStreamCountOffset, streamCount);
    put32 (headerDirectoryOffset, directoryOffset);

    // Directory: type, size, offset.
    auto entry = [&] (uint32_t index, uint32_t type, uint32_t size, uint32_t offset)
    {
        auto at = directoryOffset + index * directoryEntrySize;
        put32 (at, type);
        put32 (at + 4, size);
        put32 (at + 8, offset);
    };

    entry (0, systemInfoStream, systemInfoSize, systemInfoOffset);
    entry (1, moduleListStream, moduleListSize, moduleListOffset);
    entry (2, exceptionStream, exceptionStreamSize, exceptionStreamOffset);

    // System information: architecture, processor count, kernel version, Linux.
    put16 (systemInfoOffset, getArchitecture());
    // The processor count has one byte, so it is clamped to 1..255.
    dumpBuffer[systemInfoOffset + 6] = (uint8_t) juce::jlimit (1, 255, juce::SystemStats::getNumCpus());

    utsname system {};

    if (uname (&system) == 0)
    {
        // Splitting on both '.' and '-' turns "6.1.0-18-amd64" into 6, 1 and 0.
        auto release = juce::StringArray::fromTokens (system.release, ".-", "");
        put32 (systemInfoOffset + 8, (uint32_t) release[0].getIntValue());
        put32 (systemInfoOffset + 12, (uint32_t) release[1].getIntValue());
        put32 (systemInfoOffset + 16, (uint32_t) release[2].getIntValue());
    }

    put32 (systemInfoOffset + 20, platformLinux);
    put32 (systemInfoOffset + 24, emptyStringOffset); // service pack text: none

    // Module list: this executable.
    auto image = findMainProgram();
    put32 (moduleListOffset, 1);
    const auto module = moduleListOffset + 4;
    put64 (module, image.base);
    put32 (module + 8, (uint32_t) image.size);
    put32 (module + moduleNameOffset, nameOffset);

    uint32_t versionMS = 0, versionLS = 0;
    getVersionWords (version, versionMS, versionLS);
    const auto info = module + moduleFixedFileInfoOffset;
    // The same two version words serve as both the file version and the product version.
    put32 (info, fixedFileInfoSignature);
    put32 (info + 4, 0x00010000);
    put32 (info + 8, versionMS);
    put32 (info + 12, versionLS);
    put32 (info + 16, versionMS);
    put32 (info + 20, versionLS);
    put32 (info + 24, 0x3f);

    // The module's name: length in bytes, UTF-16 units, a terminating zero.
    put32 (nameOffset, 2 * nameUnits);

    auto* units = name.getAddress();

    for (uint32_t i = 0; i < nameUnits; ++i)
        put16 (nameOffset + 4 + 2 * i, (uint16_t) units[i]);

    dumpSize = end;
    return true;
}

//==============================================================================
// The handler's side: only async-signal-safe calls from here on.

uint32_t copyRegisters (const ucontext_t* context, uint64_t& instructionPointer)
{
    uint32_t count = 0;
    auto registers = contextOffset + 8;

    if (context == nullptr)
        return 0;

#if defined(__x86_64__)
    // On x86_64, the general registers are copied in gregs order up to maximumRegisters. aarch64
    // stores x0 to x30, then sp, pc and pstate.
    for (int i = 0; i < NGREG && count < maximumRegisters; ++i)
        put64 (registers + 8 * count++, (uint64_t) context->uc_mcontext.gregs[i]);

    instructionPointer = (uint64_t) context->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i)
        put64 (registers + 8 * count++, context->uc_mcontext.regs[i]);

    put64 (registers + 8 * count++, context->uc_mcontext.sp);
    put64 (registers + 8 * count++, context->uc_mcontext.pc);
    put64 (registers + 8 * count++, context->uc_mcontext.pstate);
    instructionPointer = context->uc_mcontext.pc;
#else
    (void) registers;
    instructionPointer = 0;
#endif

    return count;
}

void fillInCrash (int signalNumber, const siginfo_t* info, const ucontext_t* context)
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    // Only the seconds fit the 32-bit time field.
    put32 (headerTimeOffset, (uint32_t) now.tv_sec);

    uint64_t instructionPointer = 0;
    const auto registerCount = copyRegisters (context, instructionPointer);

    // The unwinder was loaded by install(), so backtrace() needs no allocation here.
    void* frames[maximumFrames];
    // A negative return is treated as no frames.
    const auto frameCount = (uint32_t) std::max (0, backtrace (frames, (int) maximumFrames));
    // Frames follow the registers directly. The context therefore reads: register count, frame
    // count, registers, frames.
    const auto framesAt = contextOffset + 8 + 8 * registerCount;

    for (uint32_t i = 0; i < frameCount; ++i)
        put64 (framesAt + 8 * i, (uint64_t) reinterpret_cast<uintptr_t> (frames[i]));

    put32 (contextOffset, registerCount);
    put32 (contextOffset + 4, frameCount);

    const auto at = exceptionStreamOffset;
    // The stream records the thread id, the signal as the code, si_code as the flags, the
    // instruction pointer as the address, and si_addr as its one parameter.
    put32 (at, (uint32_t) syscall (SYS_gettid));
    put32 (at + exceptionCodeOffset, (uint32_t) signalNumber);
    put32 (at + exceptionFlagsOffset, info != nullptr ? (uint32_t) info->si_code : 0);
    put64 (at + exceptionAddressOffset, instructionPointer);
    put32 (at + exceptionParameterCountOffset, 1);
    put64 (at + exceptionParametersOffset, info != nullptr ? (uint64_t) reinterpret_cast<uintptr_t> (info->si_addr) : 0);
    // The context location gives the used size, 8 + 8 × (registers + frames), and then its offset.
    put32 (at + exceptionContextOffset, 8 + 8 * (registerCount + frameCount));
    put32 (at + exceptionContextOffset + 4, contextOffset);
}

void writeDump()
{
    // A new file only: never through a name someone else put there.
    const int descriptor = open (dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (descriptor < 0)
        return;

    uint32_t written = 0;

    // A short write continues where it stopped and EINTR retries; any other error, or a zero-byte
    // write, ends the file early.
    while (written < dumpSize)
    {
        auto result = write (descriptor, dumpBuffer + written, dumpSize - written);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
            break;

        written += (uint32_t) result;
    }

    close (descriptor);
}

void restorePreviousActions()
{
    for (size_t i = 0; i < std::size (fatalSignals); ++i)
        sigaction (fatalSignals[i], &previousActions[i], nullptr);
}

void handleFatalSignal (int signalNumber, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;

    // A second fault, whether in another thread or inside the handler, skips the dump and goes
    // straight to the old action.
    if (! handlerEntered.exchange (true))
    {
        fillInCrash (signalNumber, info, static_cast<const ucontext_t*> (context));
        writeDump();
    }

    // Every previous action is restored, so a repeat of any of these signals reaches the earlier
    // handler.
    restorePreviousActions();
    errno = savedErrno;

    // A fault comes back when the handler returns and now meets the old action;
    // a signal that was sent (abort, kill, raise) has to be sent again.
    if (info == nullptr || info->si_code <= 0 || signalNumber == SIGABRT)
        raise (signalNumber);
}
} // namespace

//==============================================================================
bool CrashDumpWriter::install (const juce::File& dumpFile, const juce::String& version)
{
    const auto path = dumpFile.getFullPathName();

    // The path must fit in dumpPath with its terminating zero, because the handler cannot build it
    // later.
    if (path.getNumBytesAsUTF8() >= maximumPathBytes)
        return false;

    char executable[maximumPathBytes] = {};
    // readlink does not add a terminator, so one byte is kept free in the zeroed buffer and the
    // returned length is used. If readlink fails, JUCE's executable location is used instead.
    auto length = readlink ("/proc/self/exe", executable, sizeof (executable) - 1);
    auto executablePath = length > 0 ? juce::String::fromUTF8 (executable, (int) length)
                                     : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    if (! prepareDump (executablePath, version))
        return false;

    // A repeat install replaces the path and the prepared dump, but keeps the handlers set up by
    // the first call.
    std::memset (dumpPath, 0, sizeof (dumpPath));
    path.copyToUTF8 (dumpPath, sizeof (dumpPath));

    // Loads the unwinder now: the first backtrace() allocates and opens libraries.
    void* frames[4];
    backtrace (frames, 4);

    // Once installed, the saved actions stay those from before us: saving our own
    // handler as the one to go back to would bring a fault back to us for ever.
    if (handlerInstalled)
        return true;

    // The alternate stack lets the handler run even when the fault was a stack overflow.
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof (alternateStack);
    sigaltstack (&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = handleFatalSignal;
    // SA_ONSTACK selects that stack, and SA_SIGINFO passes the siginfo and ucontext that the
    // handler reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    bool installed = true;

    for (size_t i = 0; i < std::size (fatalSignals); ++i)
        installed = sigaction (fatalSignals[i], &action, &previousActions[i]) == 0 && installed;

    // This is set even after a partial failure, so later calls do not install again.
    handlerInstalled = true;
    return installed;
}

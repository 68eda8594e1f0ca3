/*
 * Pulls stream types, module names and versions, and an exception record out of a minidump in
 * memory without trusting any of its offsets. Every read goes through DumpView, whose broken flag
 * is shared by the whole walk: the first out-of-range read sets it, later reads return zero, and
 * each loop checks it to stop. read() checks header and directory, hands module-list and exception
 * streams to readModules and readException, and marks the dump readable only if nothing broke.
 */
#include "services/CrashDumpReader.h"
#include "platform/MinidumpFormat.h"

namespace Orvo
{

namespace
{
    using namespace MinidumpFormat;

    /** Bounds-checked little-endian reads; the first read past the end marks the view broken. */
    class DumpView
    {
    public:
        DumpView (const void* dataToRead, size_t sizeOfData)
            : data (static_cast<const juce::uint8*> (dataToRead)), size (sizeOfData)
        {
        }

        bool contains (juce::uint64 offset, juce::uint64 length) const noexcept
        {
            // Testing length against size - offset after offset <= size avoids wrapping: with size
            // 100, offset 96 and length 8, 8 <= 4 fails.
            return offset <= size && length <= size - offset;
        }

        juce::uint64 read (juce::uint64 offset, int bytes)
        {
            if (broken || ! contains (offset, (juce::uint64) bytes))
            {
                broken = true;
                return 0;
            }

            juce::uint64 value = 0;

            // Assembles little-endian bytes from the highest address down: bytes 01 02 read as
            // 0x0201.
            for (int i = bytes; --i >= 0;)
                value = (value << 8) | data[offset + (juce::uint64) i];

            return value;
        }

        juce::uint16 read16 (juce::uint64 offset) { return (juce::uint16) read (offset, 2); }
        juce::uint32 read32 (juce::uint64 offset) { return (juce::uint32) read (offset, 4); }
        juce::uint64 read64 (juce::uint64 offset) { return read (offset, 8); }

        bool broken = false;

    private:
        const juce::uint8* data;
        size_t size;
    };

    /** A MINIDUMP_STRING: a byte length, then UTF-16 units. */
    juce::String readName (DumpView& view, juce::uint64 offset)
    {
        const auto bytes = (juce::uint64) view.read32 (offset);

        // The byte length must be even for whole UTF-16 units and fit after the 4-byte length
        // field.
        if (view.broken || (bytes & 1) != 0 || ! view.contains (offset + 4, bytes))
        {
            view.broken = true;
            return {};
        }

        juce::String name;
        juce::uint64 at = offset + 4;
        const auto end = at + bytes;

        while (at < end)
        {
            auto unit = (juce::juce_wchar) view.read16 (at);
            at += 2;

            // A high surrogate followed by a low one becomes one code point (D83D DE00 gives
            // 0x1F600); an unpaired surrogate is appended as a single unit.
            if (unit >= 0xd800 && unit < 0xdc00 && at < end)
            {
                auto low = (juce::juce_wchar) view.read16 (at);

                if (low >= 0xdc00 && low < 0xe000)
                {
                    at += 2;
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
            }

            name += juce::String::charToString (unit);
        }

        return name;
    }

    void readModules (DumpView& view, juce::uint64 offset, juce::uint64 streamSize, CrashDumpReader::Contents& contents)
    {
        const auto count = (juce::uint64) view.read32 (offset);

        // streamSize < 4 is tested before the subtraction so it cannot wrap, and dividing instead
        // of multiplying keeps count times moduleSize from overflowing.
        if (view.broken || streamSize < 4 || count > (streamSize - 4) / moduleSize)
        {
            view.broken = true;
            return;
        }

        for (juce::uint64 i = 0; i < count && ! view.broken; ++i)
        {
            const auto module = offset + 4 + i * moduleSize;
            CrashDumpReader::Module found;
            found.name = readName (view, view.read32 (module + moduleNameOffset));

            const auto info = module + moduleFixedFileInfoOffset;

            if (view.read32 (info) == fixedFileInfoSignature)
            {
                // The version's two 32-bit halves give major.minor.build: 0x00030000 and
                // 0x00130000 make "3.0.19".
                const auto mostSignificant = view.read32 (info + 8);
                const auto leastSignificant = view.read32 (info + 12);
                found.version = juce::String (mostSignificant >> 16) + "." + juce::String (mostSignificant & 0xffff) + "."
                                + juce::String (leastSignificant >> 16);
            }

            // A module whose reads broke is dropped, and the loop ends because the view stays
            // broken.
            if (! view.broken)
                contents.modules.push_back (found);
        }
    }

    void readException (DumpView& view, juce::uint64 offset, juce::uint64 streamSize, CrashDumpReader::Contents& contents)
    {
        if (streamSize < exceptionStreamSize)
        {
            view.broken = true;
            return;
        }

        contents.exceptionCode = view.read32 (offset + exceptionCodeOffset);
        contents.exceptionAddress = view.read64 (offset + exceptionAddressOffset);

        const auto contextSize = (juce::uint64) view.read32 (offset + exceptionContextOffset);
        const auto context = (juce::uint64) view.read32 (offset + exceptionContextOffset + 4);

        // The context, given by size and offset, must lie inside the dump and hold at least its
        // two 4-byte counts.
        if (view.broken || contextSize < 8 || ! view.contains (context, contextSize))
        {
            view.broken = true;
            return;
        }

        const auto registers = (juce::uint64) view.read32 (context);
        const auto frames = (juce::uint64) view.read32 (context + 4);

        // After the counts come registers, then frames, 8 bytes each; the limits bound the array
        // and keep the sum from overflowing. With 2 registers and 3 frames the context needs 48
        // bytes, and the first return address sits at context + 24.
        if (registers > maximumRegisters || frames > maximumFrames || 8 + 8 * (registers + frames) > contextSize)
        {
            view.broken = true;
            return;
        }

        contents.registerCount = (juce::uint32) registers;

        for (juce::uint64 i = 0; i < frames; ++i)
            contents.returnAddresses.add (view.read64 (context + 8 + 8 * (registers + i)));

        contents.hasException = ! view.broken;
    }
} // namespace

//==============================================================================
CrashDumpReader::Contents CrashDumpReader::read (const void* data, size_t size)
{
    Contents contents;
    DumpView view (data, size);

    if (size < headerSize || view.read32 (0) != signature)
        return contents;

    const auto streamCount = (juce::uint64) view.read32 (headerStreamCountOffset);
    const auto directory = (juce::uint64) view.read32 (headerDirectoryOffset);

    // The whole directory must fit before any entry is read; a 32-bit count times the entry size
    // cannot overflow 64 bits.
    if (! view.contains (directory, streamCount * directoryEntrySize))
        return contents;

    for (juce::uint64 i = 0; i < streamCount && ! view.broken; ++i)
    {
        const auto entry = directory + i * directoryEntrySize;
        const auto type = view.read32 (entry);
        const auto streamSize = (juce::uint64) view.read32 (entry + 4);
        const auto offset = (juce::uint64) view.read32 (entry + 8);

        // Each stream's range is checked before dispatch; types other than the two handled are
        // only recorded.
        if (! view.contains (offset, streamSize))
            view.broken = true;

        if (view.broken)
            break;

        contents.streamTypes.add (type);

        if (type == moduleListStream)
            readModules (view, offset, streamSize, contents);
        else if (type == exceptionStream)
            readException (view, offset, streamSize, contents);
    }

    // Fields filled before a break stay set, but readable false tells callers not to rely on them.
    contents.readable = ! view.broken;
    return contents;
}

bool CrashDumpReader::matches (const Contents& contents, const juce::String& version, const juce::String& moduleFilter)
{
    if (! contents.readable)
        return false;

    for (auto& module : contents.modules)
        if (module.version == version && module.name.contains (moduleFilter))
            return true;

    return false;
}

} // namespace Orvo

#include "packaging/packages.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "failure.h"
#include "packaging/adler32.h"
#include "packaging/chunking.h"
#include "packaging/package_io.h"

namespace bankpack {

namespace {

void PutLittleEndian(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    bytes[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

// The body of an event package starts behind its checksum and length.
constexpr std::int32_t kEventBodyStart = 8;

// The Adler-32 of the latest sound bank packed in this process, 0 before
// the first; read only by the event packager that follows.
std::uint32_t g_bank_checksum = 0;

// Whether the source's size is known up front, so that it can be streamed.
// A file that says it is empty may be one the kernel makes up as it is read
// (/proc): it is read to its end like a pipe.
bool CanStream(const std::optional<platform::SharedReadFile::Version>& version)
{
    return version && version->size > 0;
}

// A package must fit one buffer of fewer than 2^31 bytes, header included;
// refused from the size at the open, before any byte is read.
void CheckFits(const platform::SharedReadFile& source, std::uint64_t size, std::size_t header)
{
    if (size > kMaxPackageSize - header)
        throw FileTooLargeFailure(source.full_path(), kMaxPackageSize - header);
}

// The file a package is streamed from, and its version: the source itself
// where its size is known up front, or else its bytes read whole into a
// spool beside the package, so that memory stays the same at any size and
// there is one way to pack.
class SourceAtHand {
public:
    SourceAtHand(platform::SharedReadFile& source,
                 const std::optional<platform::SourceFile::Version>& known,
                 const std::string& package_path, std::size_t header)
        : file_(&source), version_(known.value_or(platform::SourceFile::Version{}))
    {
        if (CanStream(known)) return;
        spool_.emplace(package_path, source.full_path());
        const std::uint64_t size =
            Program::ReadWholeFile(source, *spool_, kMaxPackageSize - header);
        file_ = &*spool_;
        // The spool is only read from here on: its version stays.
        version_ = spool_->VersionNow().value_or(platform::SourceFile::Version{size, 0});
    }

    platform::SourceFile& file() { return *file_; }
    const platform::SourceFile::Version& version() const { return version_; }

private:
    std::optional<platform::SpoolFile> spool_;
    platform::SourceFile* file_;
    platform::SourceFile::Version version_;
};

}  // namespace

std::array<std::uint8_t, kSoundBankHeaderSize> SoundBankHeader(std::uint32_t bank_length)
{
    std::array<std::uint8_t, kSoundBankHeaderSize> header;
    PutLittleEndian(header, 0, bank_length);
    return header;
}

std::array<std::uint8_t, kEventHeaderSize> EventHeader(std::uint32_t event_length,
                                                       std::uint32_t event_adler,
                                                       std::uint32_t bank_checksum)
{
    std::array<std::uint8_t, kEventHeaderSize> header;
    PutLittleEndian(header, 4, event_length + (kEventHeaderSize - kEventBodyStart));
    PutLittleEndian(header, 8, 1);
    PutLittleEndian(header, 12, bank_checksum);
    const std::span<const std::uint8_t> body_head(header.data() + kEventBodyStart,
                                                  kEventHeaderSize - kEventBodyStart);
    const auto body_checksum = static_cast<std::uint32_t>(adler32_combine(
        UpdateAdler32(1, body_head), event_adler, static_cast<z_off_t>(event_length)));
    PutLittleEndian(header, 0, body_checksum);
    return header;
}

namespace Program {

std::uint32_t Adler32(std::span<const std::uint8_t> buffer, std::int32_t start)
{
    if (start < 0 || static_cast<std::size_t>(start) >= buffer.size()) return 1;
    // The value of reducing both sums at every byte, however UpdateAdler32
    // gets there fast (adler32.h).
    return UpdateAdler32(1, buffer.subspan(static_cast<std::size_t>(start)));
}

void CompressFSB(const std::string& fsb_path, const std::string& bsb_path,
                 const std::vector<platform::FileIdentity>& sources)
{
    // The source stays open, shared for reading only, until this returns.
    platform::SharedReadFile source(fsb_path);
    const auto version = source.VersionNow();
    if (CanStream(version)) CheckFits(source, version->size, kSoundBankHeaderSize);
    // Every refusal of the package comes before the first byte is read.
    platform::FileReplacement output(bsb_path, {.keep = sources});
    SourceAtHand at_hand(source, version, bsb_path, kSoundBankHeaderSize);

    const auto header = SoundBankHeader(static_cast<std::uint32_t>(at_hand.version().size));
    SourcePass pass(at_hand.file(), at_hand.version());
    g_bank_checksum = WriteCompressedFile(output, StreamedPackage{header, pass, std::nullopt});
}

void CompressFEV(const std::string& fev_path, const std::string& bev_path,
                 const std::vector<platform::FileIdentity>& sources)
{
    platform::SharedReadFile source(fev_path);
    const auto version = source.VersionNow();
    if (CanStream(version)) CheckFits(source, version->size, kEventHeaderSize);
    platform::FileReplacement output(bev_path, {.keep = sources});
    SourceAtHand at_hand(source, version, bev_path, kEventHeaderSize);
    const std::uint64_t size = at_hand.version().size;

    // The header in front of the event bytes carries their checksum: a first
    // pass finds it, a second compresses them and must see the same bytes.
    SourcePass first(at_hand.file(), at_hand.version());
    std::uint32_t event_adler = 1;
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkSize)));
    for (std::uint64_t left = size; left > 0;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        first.Read({piece.data(), length});
        event_adler = UpdateAdler32(event_adler, {piece.data(), length});
        left -= length;
    }
    first.Finish();
    const auto header = EventHeader(static_cast<std::uint32_t>(size), event_adler, g_bank_checksum);

    at_hand.file().Rewind();
    SourcePass second(at_hand.file(), at_hand.version());
    WriteCompressedFile(output, StreamedPackage{header, second, event_adler});
}

}  // namespace Program

}  // namespace bankpack

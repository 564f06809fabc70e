#include "packing/packages.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "failure.h"
#include "format/adler32.h"
#include "packing/chunking.h"
#include "packing/package_io.h"

namespace bankpack {

namespace {

// The Adler-32 of the latest sound bank packed in this process, 0 before
// the first; read only by the event packager that follows.
std::uint32_t g_bank_checksum = 0;

// Whether the source can be streamed as it is read: its size is known up
// front and is what reading it gives.
bool Streamable(const platform::SharedReadFile& source,
                const std::optional<platform::SourceFile::Version>& version)
{
    return version && SizeKnownUpFront(source.facts());
}

// A package's lengths are signed 32-bit counts: a source too large for them
// is refused from its size at the open, before any byte is read.
void CheckFits(const platform::SharedReadFile& source, std::uint64_t size, PackageKind kind)
{
    if (size > MaxSourceSize(kind))
        throw FileTooLargeFailure(source.full_path(), MaxSourceSize(kind));
}

// The file a package is streamed from, and its version: the source itself
// where its size is known up front, or else its bytes read whole into a
// spool beside the package, so that memory stays the same at any size and
// there is one way to pack.
class SourceAtHand {
public:
    SourceAtHand(platform::SharedReadFile& source,
                 const std::optional<platform::SourceFile::Version>& known,
                 const platform::FileReplacement& package, PackageKind kind,
                 const platform::FileSystem& files)
        : file_(&source), version_(known.value_or(platform::SourceFile::Version{}))
    {
        if (Streamable(source, known)) return;
        spool_ = files.MakeSpool(package.path(), source.full_path());
        const std::uint64_t size = Program::ReadWholeFile(source, *spool_, MaxSourceSize(kind));
        file_ = &*spool_;
        // The spool is only read from here on: its version stays.
        version_ = spool_->VersionNow().value_or(platform::SourceFile::Version{size, 0});
    }

    platform::SourceFile& file() { return *file_; }
    const platform::SourceFile::Version& version() const { return version_; }

private:
    std::unique_ptr<platform::SpoolFile> spool_;
    platform::SourceFile* file_;
    platform::SourceFile::Version version_;
};

}  // namespace

namespace Program {

std::uint32_t Adler32(std::span<const std::uint8_t> buffer, std::int32_t start)
{
    if (start < 0 || static_cast<std::size_t>(start) >= buffer.size()) return 1;
    // The value of reducing both sums at every byte, however UpdateAdler32
    // gets there fast (adler32.h).
    return UpdateAdler32(1, buffer.subspan(static_cast<std::size_t>(start)));
}

void CompressFSB(const std::string& fsb_path, platform::FileReplacement& bsb,
                 const platform::FileSystem& files)
{
    // The source stays open, shared for reading only, until this returns.
    const auto source = files.OpenShared(fsb_path);
    const auto version = source->VersionNow();
    if (Streamable(*source, version)) CheckFits(*source, version->size, PackageKind::SoundBank);
    SourceAtHand at_hand(*source, version, bsb, PackageKind::SoundBank, files);

    const auto header = SoundBankHeader(static_cast<std::uint32_t>(at_hand.version().size));
    SourcePass pass(at_hand.file(), at_hand.version());
    g_bank_checksum = WriteCompressedFile(bsb, StreamedPackage{header, pass, std::nullopt});
}

void CompressFEV(const std::string& fev_path, platform::FileReplacement& bev,
                 const platform::FileSystem& files)
{
    const auto source = files.OpenShared(fev_path);
    const auto version = source->VersionNow();
    if (Streamable(*source, version)) CheckFits(*source, version->size, PackageKind::Events);
    SourceAtHand at_hand(*source, version, bev, PackageKind::Events, files);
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
    WriteCompressedFile(bev, StreamedPackage{header, second, event_adler});
}

}  // namespace Program

}  // namespace bankpack

#include "unpacking/unpack_io.h"

#include <memory>

#include "failure.h"
#include "platform/platform.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace bankpack {

namespace {

// A later part's bytes on disk beside the bank they belong to, never in
// memory: a file without a name, gone however the run ends.
class SpoolBeside : public PartSpool {
public:
    SpoolBeside(const std::string& source_path, const platform::FileSystem& files)
        : file_(files.MakeSpool(source_path, files.FullPath(source_path)))
    {
    }
    void Write(std::span<const std::uint8_t> bytes) override { file_->Write(bytes); }
    void Rewind() override { file_->Rewind(); }
    std::size_t Read(std::span<std::uint8_t> into) override { return file_->Read(into); }

private:
    std::unique_ptr<platform::SpoolFile> file_;
};

}  // namespace

Verdict UnpackFile(PackageKind kind, const std::string& package_path,
                   const std::optional<std::string>& source_path, const ReplacementRules& rules,
                   const platform::FileSystem& files)
{
    const auto package = files.OpenShared(package_path, platform::FileKinds::RegularOnly);
    // Made before anything is inflated, so that a source that may not be
    // replaced stops the run before any work.
    std::unique_ptr<platform::FileReplacement> source;
    if (source_path) source = files.Replace(*source_path, rules);

    SourceSink sink;
    if (source) sink = [&source](std::span<const std::uint8_t> bytes) { source->Write(bytes); };
    // On every processor the run may use, as packing does; the bytes a
    // later part inflates wait beside the source for their turn. The parts
    // are done with the package, every read of it over, when the inflater
    // goes.
    Splitting splitting;
    splitting.parts = platform::UsableProcessorCount();
    MakeSpool spool;
    if (source)
        spool = [&source_path, &files] {
            return std::make_unique<SpoolBeside>(*source_path, files);
        };
    const Verdict verdict = [&] {
        PackageInflater inflater(
            [&package](std::uint64_t offset, std::span<std::uint8_t> into) {
                return package->ReadAt(offset, into);
            },
            package->facts().size, splitting, spool);
        return CheckPackage(kind, inflater, sink);
    }();
    // What was read may mix two versions of the package: no verdict on it.
    if (package->WrittenSinceOpened()) throw SourceChangedFailure(package->full_path());
    if (source && verdict.intact()) source->Commit();
    return verdict;
}

}  // namespace bankpack

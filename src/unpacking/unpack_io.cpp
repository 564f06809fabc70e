#include "unpacking/unpack_io.h"

#include "failure.h"
#include "platform/platform.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace bankpack {

Verdict UnpackFile(PackageKind kind, const std::string& package_path,
                   const std::optional<std::string>& source_path, const ReplacementRules& rules,
                   const platform::FileSystem& files)
{
    const auto package = files.OpenShared(package_path, platform::FileKinds::RegularOnly);
    // Made before anything is inflated, so that a source that may not be
    // replaced stops the run before any work.
    std::unique_ptr<platform::FileReplacement> source;
    if (source_path) source = files.Replace(*source_path, rules);

    PackageInflater inflater(
        [&package](std::span<std::uint8_t> into) { return package->Read(into); });
    SourceSink sink;
    if (source) sink = [&source](std::span<const std::uint8_t> bytes) { source->Write(bytes); };
    const Verdict verdict = CheckPackage(kind, inflater, sink);
    // What was read may mix two versions of the package: no verdict on it.
    if (package->WrittenSinceOpened()) throw SourceChangedFailure(package->full_path());
    if (source && verdict.intact()) source->Commit();
    return verdict;
}

}  // namespace bankpack

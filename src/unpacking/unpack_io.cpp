#include "unpacking/unpack_io.h"

#include "failure.h"
#include "platform/platform.h"
#include "unpacking/package_checks.h"

namespace bankpack {

Verdict UnpackFile(PackageKind kind, const std::string& package_path,
                   const std::optional<std::string>& source_path,
                   const platform::ReplacementRules& rules)
{
    platform::SharedReadFile package(package_path, platform::FileKinds::RegularOnly);
    // Made before anything is inflated, so that a source that may not be
    // replaced stops the run before any work.
    std::optional<platform::FileReplacement> source;
    if (source_path) source.emplace(*source_path, rules);

    bool first = true;
    const auto open = [&package, &first]() -> ReadSome {
        if (!first) package.Rewind();
        first = false;
        return [&package](std::span<std::uint8_t> into) { return package.Read(into); };
    };
    SourceSink sink;
    if (source) sink = [&source](std::span<const std::uint8_t> bytes) { source->Write(bytes); };
    // A package checked again starts its source afresh: the earlier
    // temporary file goes, and a new one is made by the same rules.
    const auto restart = [&] {
        if (!source) return;
        source.reset();
        source.emplace(*source_path, rules);
    };
    const Verdict verdict = CheckPackageFile(kind, open, sink, restart);
    // What was read may mix two versions of the package: no verdict on it.
    if (package.WrittenSinceOpened()) throw SourceChangedFailure(package.full_path());
    if (source && verdict.intact()) source->Commit();
    return verdict;
}

}  // namespace bankpack

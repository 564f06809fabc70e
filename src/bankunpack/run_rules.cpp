#include "bankunpack/run_rules.h"

#include <algorithm>

#include "rules/path_rules.h"

namespace bankpack {

namespace {

std::optional<FileIdentity> IdentityAt(const std::string& path, const FileLookup& files)
{
    const Entry entry = files.Look(path, Links::Followed);
    if (entry.kind == EntryKind::Missing) return std::nullopt;
    return entry.identity;
}

}  // namespace

std::vector<RunPackage> PackagesOfRun(const UnpackCommand& command, const FileLookup& files)
{
    std::vector<RunPackage> packages;
    for (const std::string& file : command.files) {
        const PackageKind kind = *PackageKindOf(file);
        for (const std::string& package : {file, PartnerPathFor(file, kind)})
            if (const auto identity = IdentityAt(package, files))
                packages.push_back({*identity, package});
    }
    return packages;
}

StepDecision DecideStep(const std::string& package, PackageKind kind, const UnpackCommand& command,
                        const std::vector<RunPackage>& packages, const FileLookup& files)
{
    // A FIFO would keep the run waiting for a writer, a device could hand
    // it anything, and a file the kernel makes up could wait for ever or
    // take away what it gives: only a regular file is a package.
    switch (JudgePackage(files.Look(package, Links::Followed))) {
    case PackageStanding::Missing: return {Step::Missing};
    case PackageStanding::NotAFile: return {Step::NotAFile};
    case PackageStanding::Readable: break;
    }
    if (command.check_only) return {Step::Unpack};

    const std::string source = SourcePathFor(package, kind);
    // No output is ever an input, whatever its name leads to.
    if (const auto identity = IdentityAt(source, files)) {
        const auto same = std::find_if(packages.begin(), packages.end(), [&](const RunPackage& p) {
            return p.identity == *identity;
        });
        if (same != packages.end()) return {Step::SourceIsAPackage, same->name};
    }
    // A link counts as there, even one that leads nowhere yet; it is never
    // followed.
    const Entry at_source = files.Look(source, Links::AsTheyAre);
    switch (at_source.kind) {
    case EntryKind::Missing: return {Step::Unpack};
    case EntryKind::Folder: return {Step::SourceNotAFile};
    case EntryKind::Regular:
    case EntryKind::Link: return {command.force ? Step::Unpack : Step::SourceExists};
    default: return {command.force ? Step::SourceNotAFile : Step::SourceExists};
    }
}

PairKey PairKeyOf(const std::string& package, PackageKind kind, const FileLookup& files)
{
    const std::string bsb =
        kind == PackageKind::SoundBank ? package : PartnerPathFor(package, kind);
    const std::string bev = kind == PackageKind::Events ? package : PartnerPathFor(package, kind);
    // Either side names the pair by the same place, whatever case the
    // extension was given in.
    return {IdentityAt(bsb, files), IdentityAt(bev, files),
            files.FullPath(ChangeExtension(package, "bsb"))};
}

bool SamePair(const PairKey& a, const PairKey& b)
{
    bool known_in_common = false;
    for (const auto& [one, other] : {std::pair{&a.bsb, &b.bsb}, std::pair{&a.bev, &b.bev}}) {
        if (!*one || !*other) continue;
        if (**one != **other) return false;
        known_in_common = true;
    }
    return known_in_common || a.place == b.place;
}

}  // namespace bankpack

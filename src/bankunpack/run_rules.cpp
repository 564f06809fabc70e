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

ReplacementRules OutputRules(const UnpackCommand& command, const std::vector<RunPackage>& packages)
{
    ReplacementRules rules{.follow_links = false, .may_replace = command.force, .keep = {}};
    for (const RunPackage& package : packages) rules.keep.push_back(package.identity);
    return rules;
}

StepDecision DecideStep(const std::string& package, PackageKind kind, const UnpackCommand& command,
                        const std::vector<RunPackage>& packages, const FileLookup& files,
                        const std::vector<WrittenOutput>& written)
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
    const auto package_at = [&](Links links) -> const RunPackage* {
        const Entry entry = files.Look(source, links);
        const auto found = std::find_if(packages.begin(), packages.end(), [&](const RunPackage& p) {
            return IsOneOf(entry, {p.identity});
        });
        return found != packages.end() ? &*found : nullptr;
    };
    if (const RunPackage* there = package_at(Links::Followed))
        return {Step::SourceIsAPackage, there->name};
    // Nor is one written twice: the second would silently undo the first.
    if (const auto destination = files.DestinationOf(source, Links::AsTheyAre)) {
        const auto earlier =
            std::find_if(written.begin(), written.end(),
                         [&](const WrittenOutput& w) { return w.place == destination->place; });
        if (earlier != written.end()) return {Step::SourceWrittenThisRun, earlier->package};
    }
    switch (files.RefusalAt(source, OutputRules(command, packages))) {
    case Refusal::None: return {Step::Unpack};
    case Refusal::Exists: return {Step::SourceExists};
    case Refusal::IsAFolder:
    case Refusal::NotAFile: return {Step::SourceNotAFile};
    case Refusal::ReadOnly: return {Step::SourceReadOnly};
    case Refusal::InUse: return {Step::SourceInUse};
    case Refusal::SharedFolder: return {Step::SourceOfAnother};
    // Never given: where the way cannot be walked, the replacement fails on
    // it itself.
    case Refusal::LinkNotFollowed: return {Step::Unpack};
    case Refusal::Kept: break;
    }
    // A package of the run at the source's name itself.
    const RunPackage* there = package_at(Links::AsTheyAre);
    return {Step::SourceIsAPackage, there != nullptr ? there->name : std::string()};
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

#include "bankpack/bank_pair.h"

#include "failure.h"
#include "format/package_format.h"
#include "rules/path_rules.h"

namespace bankpack {

bool IsBankExtension(std::string_view extension)
{
    const std::string lower = LowerAscii(extension);
    return lower == ".fsb" || lower == ".fev";
}

BankPair PairFor(std::string_view argument)
{
    const std::string base = BaseNameOf(argument);
    BankPair pair{base + ".fsb", base + ".fev", {}, {}};
    pair.bsb = PackagePathFor(pair.fsb, PackageKind::SoundBank);
    pair.bev = PackagePathFor(pair.fev, PackageKind::Events);
    return pair;
}

LocatedPair LocatePair(const std::vector<std::string>& args, const FileLookup& files)
{
    LocatedPair located;
    if (args.empty()) return located;
    const std::string& argument = args.front();
    if (!NamesAFile(files.Look(argument, Links::Followed))) return located;
    if (!IsBankExtension(ExtensionOf(argument))) return located;

    located.pair = PairFor(argument);
    const BankPair& pair = located.pair;
    const Entry fsb = files.Look(pair.fsb, Links::Followed);
    const Entry fev = files.Look(pair.fev, Links::Followed);
    if (!NamesAFile(fsb) || !NamesAFile(fev)) {
        located.outcome = Outcome::PairNotFound;
        return located;
    }
    located.sources = {fsb.identity, fev.identity};

    const auto refuse = [&](const std::string& name) {
        throw FileFailure(FailureKindOf(Refusal::Kept), files.FullPath(name));
    };
    for (const auto& [name, entry] : {std::pair{&pair.fsb, &fsb}, std::pair{&pair.fev, &fev}}) {
        // Reading a message queue or a namespace gives no bank.
        if (entry->kind == EntryKind::MessageQueue)
            throw MessageQueueFailure(files.FullPath(*name));
        if (entry->kind == EntryKind::Namespace) throw NamespaceFailure(files.FullPath(*name));
        // A source is reached as a package is, every link on the way
        // judged (see MayFollowLink): where a link may not be followed
        // there is no place to tell, and the run is refused before any work
        // rather than when that source's turn comes.
        if (!files.DestinationOf(*name)) refuse(*name);
    }

    // Files are compared as the files they are, never by name: a link or a
    // hard link has no name of its own to tell it by. Both packages are
    // looked at before either is written.
    for (const std::string* package : {&pair.bsb, &pair.bev})
        if (IsOneOf(files.Look(*package, Links::Followed), located.sources)) refuse(*package);
    // Two names of one file, or two links that lead to one place where
    // nothing is yet: the event package would be written over the sound
    // bank's.
    const auto bsb_at = files.DestinationOf(pair.bsb);
    const auto bev_at = files.DestinationOf(pair.bev);
    if (bsb_at && bev_at && SameDestination(*bsb_at, *bev_at)) refuse(pair.bev);
    located.outcome = Outcome::ConversionDone;
    return located;
}

}  // namespace bankpack

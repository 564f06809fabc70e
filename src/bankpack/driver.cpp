#include "bankpack/driver.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "bankpack/bank_pair.h"
#include "failure.h"
#include "frame/console_lines.h"
#include "packaging/packages.h"
#include "path_rules.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

constexpr std::string_view kUsageMessage = "ERROR: Запускайте с указанием файла FSB или FEV";
constexpr std::string_view kNotFoundMessage = "ERROR: Не найден файл FSB или FEV";
constexpr std::string_view kSuccessMessage = "SUCCESS: Успешно!";

Outcome Convert(const std::vector<std::string>& args)
{
    if (args.empty()) return Outcome::UsageError;
    const std::string& argument = args.front();
    if (!platform::IsExistingFile(argument)) return Outcome::UsageError;
    if (!IsBankExtension(ExtensionOf(argument))) return Outcome::UsageError;

    const BankPair pair = PairFor(argument);
    if (!platform::IsExistingFile(pair.fsb) || !platform::IsExistingFile(pair.fev))
        return Outcome::PairNotFound;

    // No package is ever a source, whatever its name leads to: a link or a
    // hard link would have the run write over the bank it reads. Both
    // packages are looked at before either is written.
    std::vector<platform::FileIdentity> sources;
    for (const std::string* source : {&pair.fsb, &pair.fev})
        if (const auto identity = platform::IdentityOf(*source)) sources.push_back(*identity);
    for (const std::string* package : {&pair.bsb, &pair.bev}) {
        const auto identity = platform::IdentityOf(*package);
        if (identity && std::find(sources.begin(), sources.end(), *identity) != sources.end())
            throw FileFailure(FailureKind::AccessDenied, platform::FullPath(*package));
    }

    // The event package carries the checksum that packing the sound bank
    // leaves behind, so the sound bank always goes first.
    Program::CompressFSB(pair.fsb, pair.bsb, sources);
    Program::CompressFEV(pair.fev, pair.bev, sources);
    return Outcome::ConversionDone;
}

}  // namespace

Outcome Program::Main(const std::vector<std::string>& args)
{
    const Outcome outcome = Convert(args);
    switch (outcome) {
    case Outcome::UsageError: WriteLine(kUsageMessage); break;
    case Outcome::PairNotFound: WriteLine(kNotFoundMessage); break;
    case Outcome::ConversionDone: WriteLine(kSuccessMessage); break;
    }
    // Only a window someone is looking at needs holding open; a script or a
    // pipe has no key to give and must not hang or fail here.
    if (platform::HasKeyboard()) HoldWindowOpen();
    return outcome;
}

}  // namespace bankpack

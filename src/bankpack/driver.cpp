#include "bankpack/driver.h"

#include <string_view>
#include <vector>

#include "bankpack/bank_pair.h"
#include "failure.h"
#include "frame/console_lines.h"
#include "packing/packages.h"
#include "rules/path_rules.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

constexpr std::string_view kUsageMessage = "ERROR: Запускайте с указанием файла FSB или FEV";
constexpr std::string_view kNotFoundMessage = "ERROR: Не найден файл FSB или FEV";
constexpr std::string_view kSuccessMessage = "SUCCESS: Успешно!";

Outcome Convert(const std::vector<std::string>& args)
{
    const LocatedPair located = LocatePair(args, platform::SystemFiles());
    if (located.outcome != Outcome::ConversionDone) return located.outcome;
    // The event package carries the checksum that packing the sound bank
    // leaves behind, so the sound bank always goes first.
    const BankPair& pair = located.pair;
    Program::CompressFSB(pair.fsb, pair.bsb, located.sources);
    // Nor is the event package ever the sound-bank package just written,
    // whatever its name has come to lead to meanwhile.
    std::vector<FileIdentity> keep = located.sources;
    const Entry bsb = platform::SystemFiles().Look(pair.bsb, Links::Followed);
    if (bsb.kind != EntryKind::Missing) keep.push_back(bsb.identity);
    Program::CompressFEV(pair.fev, pair.bev, keep);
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

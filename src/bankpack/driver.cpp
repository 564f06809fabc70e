#include "bankpack/driver.h"

#include <string_view>

#include "bankpack/bank_pair.h"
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

    // The event package carries the checksum that packing the sound bank
    // leaves behind, so the sound bank always goes first.
    Program::CompressFSB(pair.fsb, pair.bsb);
    Program::CompressFEV(pair.fev, pair.bev);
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

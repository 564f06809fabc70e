#include "bankpack/driver.h"

#include <string_view>
#include <vector>

#include "bankpack/bank_pair.h"
#include "failure.h"
#include "frame/console_lines.h"
#include "frame/progress.h"
#include "packing/packages.h"
#include "platform/platform.h"
#include "rules/path_rules.h"

namespace bankpack {

namespace {

constexpr std::string_view kUsageMessage = "ERROR: Запускайте с указанием файла FSB или FEV";
constexpr std::string_view kNotFoundMessage = "ERROR: Не найден файл FSB или FEV";
constexpr std::string_view kSuccessMessage = "SUCCESS: Успешно!";

}  // namespace

Outcome Program::Convert(const std::vector<std::string>& args, const platform::FileSystem& files)
{
    const LocatedPair located = LocatePair(args, files);
    if (located.outcome != Outcome::ConversionDone) return located.outcome;
    const BankPair& pair = located.pair;
    // Both packages are judged before any work, and take their names only
    // once both are complete: a run that fails leaves the earlier pair as
    // it was.
    const auto bsb = files.Replace(pair.bsb, {.keep = located.sources});
    const auto bev = files.Replace(pair.bev, {.keep = located.sources});
    // The event package carries the checksum that packing the sound bank
    // leaves behind, so the sound bank always goes first.
    Program::CompressFSB(pair.fsb, *bsb, files);
    Program::CompressFEV(pair.fev, *bev, files);
    files.CommitPair(*bsb, *bev);
    return Outcome::ConversionDone;
}

Outcome Program::Main(const std::vector<std::string>& args)
{
    const Outcome outcome = [&args] {
        // Long work shows how far it has got, where someone watches; the
        // line is gone before the outcome's.
        ReadingNow reading;
        const ProgressFiles files(platform::SystemFiles(), reading);
        const ProgressLine progress(reading, SystemStatusLine());
        return Convert(args, files);
    }();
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

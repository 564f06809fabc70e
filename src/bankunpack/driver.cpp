#include "bankunpack/driver.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "bankunpack/command_line.h"
#include "bankunpack/run_rules.h"
#include "frame/console_lines.h"
#include "platform/platform.h"
#include "rules/path_rules.h"
#include "unpacking/unpack_io.h"
#include "version.h"

namespace bankpack {

namespace {

// ---- Every line bankunpack writes -------------------------------------------
// "{...}" stands for a file's name as the user gave it (or, for a package
// not named, as formed beside the one named), or for a number.

constexpr std::string_view kUsage[] = {
    "Использование: bankunpack [--check] [--force] ФАЙЛ...",
    "Распаковывает каждый пакет рядом с ним: NAME.bsb в NAME.fsb, NAME.bev в NAME.fev.",
    "Если рядом лежат NAME.bsb и NAME.bev, проверяет, что это одна пара.",
    "  --check    только проверить, ничего не записывать",
    "  --force    заменять существующие NAME.fsb и NAME.fev",
    "  --help     показать эту справку",
    "  --version  показать версию",
};
constexpr std::string_view kVersion = "bankunpack " BANKPACK_VERSION;

constexpr std::string_view kUnknownOption = "ERROR: Неизвестный параметр {option}";
constexpr std::string_view kNoFile = "ERROR: Не указан ни один пакет";
constexpr std::string_view kNotAPackage = "ERROR: {file} — не пакет: нужен файл .bsb или .bev";

constexpr std::string_view kUnpacked = "SUCCESS: Пакет {package} распакован в {source}";
constexpr std::string_view kChecked = "SUCCESS: Пакет {package} в порядке";
constexpr std::string_view kMissing = "ERROR: Не найден файл {package}";
constexpr std::string_view kNotAFile =
    "ERROR: {package} — не файл: пакетом может быть только обычный файл";
constexpr std::string_view kSourceIsAPackage =
    "ERROR: Файл {source} — это пакет {package}; пакеты только читаются";
constexpr std::string_view kRefused =
    "ERROR: Файл {source} уже есть; чтобы заменить его, укажите --force";
constexpr std::string_view kSourceNotAFile =
    "ERROR: {source} — не файл: распаковать на его место нельзя";
constexpr std::string_view kSourceReadOnly =
    "ERROR: Файл {source} только для чтения: заменить его нельзя";
constexpr std::string_view kSourceInUse =
    "ERROR: Файл {source} открыт другой программой: заменить его нельзя";
constexpr std::string_view kSourceOfAnother =
    "ERROR: Файл {source} — чужой в общей папке: заменить его нельзя";
constexpr std::string_view kSourceWrittenThisRun =
    "ERROR: Файл {source} уже распакован из {package}: второй раз он не пишется";
constexpr std::string_view kDamaged = "ERROR: Пакет {package} повреждён: {reason}";

constexpr std::string_view kPairTogether = "SUCCESS: {bsb} и {bev} — одна пара";
constexpr std::string_view kPairMismatch =
    "ERROR: {bsb} и {bev} — не пара: контрольная сумма банка не совпадает";
constexpr std::string_view kPairUnchecked =
    "ERROR: Пару {bsb} и {bev} не проверить: пакет {package} повреждён: {reason}";

std::string_view ReasonText(Damage damage)
{
    switch (damage) {
    case Damage::EmptyFile: return "файл пуст";
    case Damage::NotZlib: return "это не поток zlib";
    case Damage::BadDeflateData: return "сжатые данные испорчены";
    case Damage::Truncated: return "файл обрывается посреди потока zlib";
    case Damage::BadZlibChecksum: return "не сходится контрольная сумма zlib";
    case Damage::BytesAfterStream: return "после потока zlib есть лишние байты";
    case Damage::NoHeader: return "нет полного заголовка";
    case Damage::NegativeLength: return "длина в заголовке отрицательная: {length}";
    case Damage::LongerThanLength: return "в заголовке длина {length}, а данных больше";
    case Damage::ShorterThanLength: return "в заголовке длина {length}, а данных только {found}";
    case Damage::BadConstant: return "в заголовке константа {constant} вместо 1";
    case Damage::BadBodyChecksum: return "не сходится контрольная сумма событий";
    }
    return "";
}

// ---- Composing the lines ----------------------------------------------------

struct Field {
    std::string_view name;
    std::string value;
};

// `text` with each "{name}" replaced by its field's value, shown as one
// piece of the line whatever it holds (see ShownName). One pass, so that a
// value (a file name may hold braces) is never read as a field.
std::string Fill(std::string_view text, std::initializer_list<Field> fields)
{
    std::string line;
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        const std::size_t close = text.find('}', open);
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        line += text.substr(0, open);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [name](const Field& f) { return f.name == name; });
        line += field != fields.end() ? ShownName(field->value)
                                      : std::string(text.substr(open, close - open + 1));
        text.remove_prefix(close + 1);
    }
    line += text;
    return line;
}

std::string Reason(const Verdict& verdict)
{
    return Fill(ReasonText(*verdict.damage), {{"length", std::to_string(verdict.length_field)},
                                              {"found", std::to_string(verdict.found)},
                                              {"constant", std::to_string(verdict.constant)}});
}

void WriteUsage(const LineWriter& write)
{
    for (const std::string_view line : kUsage) write(line);
}

void WriteUsageError(const UnpackCommand& command, const LineWriter& write)
{
    switch (command.problem) {
    case UsageProblem::UnknownOption:
        write(Fill(kUnknownOption, {{"option", command.culprit}}));
        break;
    case UsageProblem::NotAPackage: write(Fill(kNotAPackage, {{"file", command.culprit}})); break;
    case UsageProblem::NoFile:
    case UsageProblem::None: write(kNoFile); break;
    }
    WriteUsage(write);
}

// ---- The run ----------------------------------------------------------------

// The line for a source the run refuses to write, or none.
std::string_view RefusalLine(Step step)
{
    switch (step) {
    case Step::SourceIsAPackage: return kSourceIsAPackage;
    case Step::SourceExists: return kRefused;
    case Step::SourceNotAFile: return kSourceNotAFile;
    case Step::SourceReadOnly: return kSourceReadOnly;
    case Step::SourceInUse: return kSourceInUse;
    case Step::SourceOfAnother: return kSourceOfAnother;
    case Step::SourceWrittenThisRun: return kSourceWrittenThisRun;
    case Step::Unpack:
    case Step::Missing:
    case Step::NotAFile: break;
    }
    return {};
}

// A sound-bank package and an event package side by side: NAME.bsb and
// NAME.bev in one folder.
struct Pair {
    PairKey key;
    std::string bsb;  // the names shown for each side: as given, or formed
    std::string bev;  // beside the package that was named
    std::optional<Verdict> bsb_verdict;
    std::optional<Verdict> bev_verdict;
};

class Run {
public:
    Run(const UnpackCommand& command, const platform::FileSystem& files, const LineWriter& write)
        : command_(command), files_(files), write_(write), packages_(PackagesOfRun(command, files))
    {
        for (const RunPackage& package : packages_) rules_.keep.push_back(package.identity);
        // Packages come from others, and a link among them may lead
        // anywhere: a source's name is replaced, never written through.
        rules_.follow_links = false;
        rules_.may_replace = command_.force;
    }

    UnpackStatus Go()
    {
        for (const std::string& file : command_.files) UnpackOne(file);
        // The pairs come after every package named, so that each pair is
        // judged on what its packages were found to be.
        for (Pair& pair : pairs_) CheckPair(pair);
        return status_;
    }

private:
    void Meet(UnpackStatus status) { status_ = std::max(status_, status); }

    Pair& PairOf(const std::string& package, PackageKind kind)
    {
        const PairKey key = PairKeyOf(package, kind, files_);
        const auto found = std::find_if(pairs_.begin(), pairs_.end(),
                                        [&](const Pair& p) { return SamePair(p.key, key); });
        if (found != pairs_.end()) return *found;
        Pair& pair = pairs_.emplace_back();
        pair.key = key;
        pair.bsb = kind == PackageKind::SoundBank ? package : PartnerPathFor(package, kind);
        pair.bev = kind == PackageKind::Events ? package : PartnerPathFor(package, kind);
        return pair;
    }

    void UnpackOne(const std::string& package)
    {
        const PackageKind kind = *PackageKindOf(package);
        const std::string source = SourcePathFor(package, kind);
        const StepDecision decision =
            DecideStep(package, kind, command_, packages_, files_, written_);
        switch (decision.step) {
        case Step::Missing:
        case Step::NotAFile:
            write_(Fill(decision.step == Step::Missing ? kMissing : kNotAFile,
                        {{"package", package}}));
            Meet(UnpackStatus::PackageMissing);
            return;
        default: break;
        }
        Pair& pair = PairOf(package, kind);
        (kind == PackageKind::SoundBank ? pair.bsb : pair.bev) = package;
        if (const std::string_view refused = RefusalLine(decision.step); !refused.empty()) {
            write_(Fill(refused, {{"source", source}, {"package", decision.package_there}}));
            Meet(UnpackStatus::UsageError);
            return;
        }

        const Verdict verdict = UnpackFile(
            kind, package, command_.check_only ? std::nullopt : std::optional<std::string>(source),
            rules_, files_);
        (kind == PackageKind::SoundBank ? pair.bsb_verdict : pair.bev_verdict) = verdict;
        if (!verdict.intact()) {
            write_(Fill(kDamaged, {{"package", package}, {"reason", Reason(verdict)}}));
            Meet(UnpackStatus::Damaged);
        } else if (command_.check_only) {
            write_(Fill(kChecked, {{"package", package}}));
        } else {
            write_(Fill(kUnpacked, {{"package", package}, {"source", source}}));
            if (const auto landed = files_.DestinationOf(source, Links::AsTheyAre))
                written_.push_back({landed->place, package});
        }
    }

    void CheckPair(Pair& pair)
    {
        // A partner that is no package is no partner: it is never opened,
        // so nothing waits on it.
        for (const std::string* side : {&pair.bsb, &pair.bev})
            if (JudgePackage(files_.Look(*side, Links::Followed)) != PackageStanding::Readable)
                return;
        // A package that was not named, or not unpacked, is read for the
        // check alone.
        if (!pair.bsb_verdict)
            pair.bsb_verdict =
                UnpackFile(PackageKind::SoundBank, pair.bsb, std::nullopt, {}, files_);
        if (!pair.bev_verdict)
            pair.bev_verdict = UnpackFile(PackageKind::Events, pair.bev, std::nullopt, {}, files_);

        for (const auto& [package, verdict] :
             {std::pair{&pair.bsb, &*pair.bsb_verdict}, std::pair{&pair.bev, &*pair.bev_verdict}}) {
            if (!verdict->intact()) {
                write_(Fill(kPairUnchecked, {{"bsb", pair.bsb},
                                             {"bev", pair.bev},
                                             {"package", *package},
                                             {"reason", Reason(*verdict)}}));
                Meet(UnpackStatus::Damaged);
                return;
            }
        }
        const bool together = pair.bsb_verdict->bank_checksum == pair.bev_verdict->bank_checksum;
        write_(
            Fill(together ? kPairTogether : kPairMismatch, {{"bsb", pair.bsb}, {"bev", pair.bev}}));
        if (!together) Meet(UnpackStatus::Damaged);
    }

    const UnpackCommand& command_;
    const platform::FileSystem& files_;
    const LineWriter& write_;
    std::vector<RunPackage> packages_;
    ReplacementRules rules_;
    std::vector<Pair> pairs_;  // in the order first met
    std::vector<WrittenOutput> written_;
    UnpackStatus status_ = UnpackStatus::AllIntact;
};

}  // namespace

UnpackStatus Unpack(const std::vector<std::string>& args, const platform::FileSystem& files,
                    const LineWriter& write)
{
    const UnpackCommand command = ParseUnpackCommand(args);
    switch (command.action) {
    case UnpackAction::Help: WriteUsage(write); return UnpackStatus::AllIntact;
    case UnpackAction::Version: write(kVersion); return UnpackStatus::AllIntact;
    case UnpackAction::UsageError: WriteUsageError(command, write); return UnpackStatus::UsageError;
    case UnpackAction::Unpack: break;
    }
    return Run(command, files, write).Go();
}

UnpackStatus RunBankunpack(const std::vector<std::string>& args)
{
    const UnpackStatus status =
        Unpack(args, platform::SystemFiles(), [](std::string_view line) { WriteLine(line); });
    // A window opened for this run alone would close before its lines could
    // be read; a console someone started the program from stays open.
    if (platform::ConsoleOpenedForThisRun() && platform::HasKeyboard()) HoldWindowOpen();
    return status;
}

}  // namespace bankpack

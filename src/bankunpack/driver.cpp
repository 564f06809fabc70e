#include "bankunpack/driver.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "bankunpack/command_line.h"
#include "bankunpack/run_files.h"
#include "bankunpack/run_rules.h"
#include "frame/console_lines.h"
#include "frame/progress.h"
#include "platform/platform.h"
#include "rules/console_text.h"
#include "rules/path_rules.h"
#include "unpacking/package_head.h"
#include "unpacking/unpack_io.h"
#include "version.h"

namespace bankpack {

namespace {

// ---- Every line bankunpack writes -------------------------------------------
// "{...}" stands for a file's name as the user gave it (or, for a package
// not named, as formed beside the one named), or for a number.

// The usage, each line in Russian with its English gloss below it, for a
// teammate who reads no Russian.
constexpr std::string_view kUsage[] = {
    "Использование: bankunpack [ПАРАМЕТРЫ] ФАЙЛ...",
    "  Usage: bankunpack [OPTIONS] FILE...",
    "Распаковывает каждый пакет рядом с ним: NAME.bsb в NAME.fsb, NAME.bev в NAME.fev.",
    "  Unpacks each package beside it: NAME.bsb to NAME.fsb, NAME.bev to NAME.fev.",
    "Если рядом лежат NAME.bsb и NAME.bev, проверяет, что это одна пара.",
    "  Where NAME.bsb and NAME.bev lie side by side, checks that they are one pair.",
    "  -t, --check      только проверить, ничего не записывать",
    "                   check only, write nothing",
    "  -f, --force      заменять существующие NAME.fsb и NAME.fev",
    "                   replace an existing NAME.fsb or NAME.fev",
    "  -l, --list       показать размеры по заголовкам пакетов, без полной проверки",
    "                   list sizes from the packages' headers, without a full check",
    "  -r, --recursive  искать пакеты в указанных папках и их подпапках",
    "                   search the folders named, and their subfolders, for packages",
    "  -q, --quiet      писать только о том, что не в порядке",
    "                   write only of what is wrong",
    "  -h, --help       показать эту справку",
    "                   show this help",
    "  -V, --version    показать версию",
    "                   show the version",
    "Код выхода: 0 всё в порядке, 1 сбой, 2 ошибка в параметрах или файл не записан,",
    "  Exit status: 0 all intact, 1 a failure, 2 bad arguments or a file not written,",
    "3 пакет не найден или без пары, 4 пакет повреждён или пакеты не пара.",
    "  3 a package missing or without its pair, 4 a package damaged or not a pair.",
};
constexpr std::string_view kVersion = "bankunpack " BANKPACK_VERSION;

constexpr std::string_view kUnknownOption = "ERROR: Неизвестный параметр {option}";
constexpr std::string_view kNoFile = "ERROR: Не указан ни один пакет";
constexpr std::string_view kNotAPackage = "ERROR: {file} — не пакет: нужен файл .bsb или .bev";
constexpr std::string_view kNotAPackageNorFolder =
    "ERROR: {file} — не пакет и не папка: нужен файл .bsb, .bev или папка";
constexpr std::string_view kConflict = "ERROR: Параметры {option} и {other} не сочетаются";
constexpr std::string_view kUnlistable = "ERROR: Папку {folder} не прочитать";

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

constexpr std::string_view kPartnerMissing =
    "ERROR: У пакета {package} нет пары: не найден файл {partner}";
constexpr std::string_view kPairTogether = "SUCCESS: {bsb} и {bev} — одна пара";
constexpr std::string_view kPairMismatch =
    "ERROR: {bsb} и {bev} — не пара: контрольная сумма банка не совпадает";
constexpr std::string_view kPairUnchecked =
    "ERROR: Пару {bsb} и {bev} не проверить: пакет {package} повреждён: {reason}";

// The list: a heading, a row per package, a total where there are several,
// and what the list cannot tell.
constexpr std::string_view kListKindBank = "банк";
constexpr std::string_view kListKindEvents = "события";
constexpr std::string_view kListTotal = "всего";
constexpr std::string_view kListHeading[] = {"вид",  "пакет",       "исходник",
                                             "доля", "сумма банка", "файл"};
constexpr std::string_view kListNone = "—";
constexpr std::string_view kListNote =
    "Размеры в байтах, по заголовкам пакетов; целы ли пакеты, проверяет только --check";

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
    case UsageProblem::NotAPackageNorFolder:
        write(Fill(kNotAPackageNorFolder, {{"file", command.culprit}}));
        break;
    case UsageProblem::Conflict:
        write(Fill(kConflict, {{"option", command.culprit}, {"other", command.other}}));
        break;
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

// What every run does alike: its lines, its status, and the pairs met.
class RunBase {
protected:
    RunBase(const UnpackCommand& command, const platform::FileSystem& files,
            const LineWriter& write)
        : command_(command), files_(files), write_(write)
    {
    }

    void Meet(UnpackStatus status) { status_ = std::max(status_, status); }

    // A line of what went right, which --quiet leaves out.
    void WriteGood(const std::string& line)
    {
        if (!command_.quiet) write_(line);
    }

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

    // Whether both packages of `pair` are there to be read. Packages ship
    // as pairs: one whose partner is missing, or no package at all (a
    // folder, a FIFO: never opened, so that nothing waits on it), gets a
    // line naming the partner.
    bool BothThere(const Pair& pair)
    {
        const auto there = [this](const std::string& side) {
            return JudgePackage(files_.Look(side, Links::Followed)) == PackageStanding::Readable;
        };
        const bool bsb = there(pair.bsb);
        const bool bev = there(pair.bev);
        if (bsb != bev) {
            write_(Fill(kPartnerMissing, {{"package", bsb ? pair.bsb : pair.bev},
                                          {"partner", bsb ? pair.bev : pair.bsb}}));
            Meet(UnpackStatus::PackageMissing);
        }
        return bsb && bev;
    }

    // A package named that is no package to read: its line, and false.
    bool Readable(const std::string& package, PackageStanding standing)
    {
        if (standing == PackageStanding::Readable) return true;
        write_(Fill(standing == PackageStanding::Missing ? kMissing : kNotAFile,
                    {{"package", package}}));
        Meet(UnpackStatus::PackageMissing);
        return false;
    }

    const UnpackCommand& command_;
    const platform::FileSystem& files_;
    const LineWriter& write_;
    std::vector<Pair> pairs_;  // in the order first met
    UnpackStatus status_ = UnpackStatus::AllIntact;
};

class Run : RunBase {
public:
    Run(const UnpackCommand& command, const platform::FileSystem& files, const LineWriter& write)
        : RunBase(command, files, write), packages_(PackagesOfRun(command, files))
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
    void UnpackOne(const std::string& package)
    {
        const PackageKind kind = *PackageKindOf(package);
        const std::string source = SourcePathFor(package, kind);
        const StepDecision decision =
            DecideStep(package, kind, command_, packages_, files_, written_);
        switch (decision.step) {
        case Step::Missing: Readable(package, PackageStanding::Missing); return;
        case Step::NotAFile: Readable(package, PackageStanding::NotAFile); return;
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
            WriteGood(Fill(kChecked, {{"package", package}}));
        } else {
            WriteGood(Fill(kUnpacked, {{"package", package}, {"source", source}}));
            if (const auto landed = files_.DestinationOf(source, Links::AsTheyAre))
                written_.push_back({landed->place, package});
        }
    }

    void CheckPair(Pair& pair)
    {
        if (!BothThere(pair)) return;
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
        if (pair.bsb_verdict->bank_checksum == pair.bev_verdict->bank_checksum) {
            WriteGood(Fill(kPairTogether, {{"bsb", pair.bsb}, {"bev", pair.bev}}));
        } else {
            write_(Fill(kPairMismatch, {{"bsb", pair.bsb}, {"bev", pair.bev}}));
            Meet(UnpackStatus::Damaged);
        }
    }

    std::vector<RunPackage> packages_;
    ReplacementRules rules_;
    std::vector<WrittenOutput> written_;
};

// ---- The list ---------------------------------------------------------------

// A number of bytes as the list shows it: digits alone, for scripts too.
std::string Count(std::uint64_t bytes)
{
    return std::to_string(bytes);
}

// The package's size as a share of its source's, to a tenth of a percent,
// with a decimal comma.
std::string Share(std::uint64_t packed, std::uint64_t source)
{
    if (source == 0) return std::string(kListNone);
    const std::uint64_t tenths = (packed * 1000 + source / 2) / source;
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + "%";
}

// The cells of a row, laid out in the list's columns; the last cell, a
// file's name, runs on as long as it is, and an empty one leaves no spaces.
std::string Row(std::string_view kind, std::string_view packed, std::string_view source,
                std::string_view share, std::string_view checksum, std::string_view file)
{
    std::string row =
        PadRight(kind, 8) + PadLeft(packed, 11) + PadLeft(source, 11) + PadLeft(share, 8);
    if (checksum.empty() && file.empty()) return row;
    return row + "  " + PadRight(checksum, 11) + "  " + std::string(file);
}

class List : RunBase {
public:
    List(const UnpackCommand& command, const platform::FileSystem& files, const LineWriter& write)
        : RunBase(command, files, write)
    {
    }

    UnpackStatus Go()
    {
        WriteGood(Row(kListHeading[0], kListHeading[1], kListHeading[2], kListHeading[3],
                      kListHeading[4], kListHeading[5]));
        for (const std::string& file : command_.files) ListOne(file);
        if (rows_ > 1)
            WriteGood(
                Row(kListTotal, Count(packed_), Count(source_), Share(packed_, source_), {}, {}));
        for (Pair& pair : pairs_) BothThere(pair);
        WriteGood(std::string(kListNote));
        return status_;
    }

private:
    void ListOne(const std::string& package)
    {
        if (!Readable(package, JudgePackage(files_.Look(package, Links::Followed)))) return;
        const PackageKind kind = *PackageKindOf(package);
        PairOf(package, kind);
        const PackageHead head = ReadPackageHead(kind, package, files_);
        if (!head.verdict.intact()) {
            write_(Fill(kDamaged, {{"package", package}, {"reason", Reason(head.verdict)}}));
            Meet(UnpackStatus::Damaged);
            return;
        }
        char checksum[9] = "";
        if (kind == PackageKind::Events)
            std::snprintf(checksum, sizeof checksum, "%08x", head.verdict.bank_checksum);
        // A list is read by people and scripts alike: every row whole, the
        // file's name last, shown as the lines show it.
        write_(Row(kind == PackageKind::SoundBank ? kListKindBank : kListKindEvents,
                   Count(head.file_size), Count(head.source_size),
                   Share(head.file_size, head.source_size),
                   kind == PackageKind::Events ? std::string_view(checksum) : kListNone,
                   ShownName(package)));
        ++rows_;
        packed_ += head.file_size;
        source_ += head.source_size;
    }

    int rows_ = 0;
    std::uint64_t packed_ = 0;
    std::uint64_t source_ = 0;
};

}  // namespace

UnpackStatus Unpack(const std::vector<std::string>& args, const platform::FileSystem& files,
                    const LineWriter& write, bool expand_wildcards)
{
    const UnpackCommand parsed = ParseUnpackCommand(args, expand_wildcards);
    switch (parsed.action) {
    case UnpackAction::Help: WriteUsage(write); return UnpackStatus::AllIntact;
    case UnpackAction::Version: write(kVersion); return UnpackStatus::AllIntact;
    case UnpackAction::UsageError: WriteUsageError(parsed, write); return UnpackStatus::UsageError;
    case UnpackAction::Unpack:
    case UnpackAction::List: break;
    }
    // Every package is found before any work: a usage error among the
    // files processes nothing.
    const RunFiles run = FilesOfRun(parsed, files, expand_wildcards);
    if (run.command.action == UnpackAction::UsageError) {
        WriteUsageError(run.command, write);
        return UnpackStatus::UsageError;
    }
    UnpackStatus status = UnpackStatus::AllIntact;
    for (const std::string& folder : run.unlistable) {
        write(Fill(kUnlistable, {{"folder", folder}}));
        status = UnpackStatus::PackageMissing;
    }
    const UnpackStatus done = run.command.action == UnpackAction::List
                                  ? List(run.command, files, write).Go()
                                  : Run(run.command, files, write).Go();
    return std::max(status, done);
}

UnpackStatus RunBankunpack(const std::vector<std::string>& args)
{
    UnpackStatus status;
    {
        // Long work shows how far it has got, where someone watches.
        ReadingNow reading;
        const ProgressFiles files(platform::SystemFiles(), reading);
        ProgressLine progress(reading, SystemStatusLine());
        status = Unpack(
            args, files,
            [&progress](std::string_view line) { progress.Between([line] { WriteLine(line); }); },
            platform::ArgumentsKeepWildcards());
    }
    // A window opened for this run alone would close before its lines could
    // be read; a console someone started the program from stays open.
    if (platform::ConsoleOpenedForThisRun() && platform::HasKeyboard()) HoldWindowOpen();
    return status;
}

}  // namespace bankpack

#pragma once

// What the program writes, byte for byte: its outcome lines and the report
// of a failure. One place, so that a wrong text fails every test alike.

#include <filesystem>
#include <string>

#include "version.h"

namespace bankpack::test {

// A line on standard output: the text and CR LF.
inline std::string Line(const std::string& text)
{
    return text + "\r\n";
}

inline const std::string kUsage = Line("ERROR: Запускайте с указанием файла FSB или FEV");
inline const std::string kNotFound = Line("ERROR: Не найден файл FSB или FEV");
inline const std::string kSuccess = Line("SUCCESS: Успешно!");
inline const std::string kPrompt = Line("Нажмите любую кнопку, чтобы закрыть это окно . . .");

// `text` with {fsb}, {fev}, {bsb} and {bev} standing for the full paths of
// music.fsb, music.fev, music.bsb and music.bev in `folder`.
inline std::string WithFullPaths(std::string text, const std::filesystem::path& folder)
{
    for (const char* extension : {"fsb", "fev", "bsb", "bev"}) {
        const std::string key = std::string("{") + extension + "}";
        const std::string full = (folder / (std::string("music.") + extension)).string();
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), full);
    }
    return text;
}

// Standard error after a failure described by `description`.
inline std::string Report(const std::string& description)
{
    return "Unhandled Exception: " + description + "\r\n";
}

// The descriptions of the file failures, for the file at `full_path`.
inline std::string FileNotFound(const std::string& full_path)
{
    return "FileNotFound: Could not find file '" + full_path + "'.\r\nFile name: '" + full_path +
           "'";
}
inline std::string DirectoryNotFound(const std::string& full_path)
{
    return "DirectoryNotFound: Could not find a part of the path '" + full_path + "'.";
}
inline std::string AccessDenied(const std::string& full_path)
{
    return "AccessDenied: Access to the path '" + full_path + "' is denied.";
}
inline std::string FileInUse(const std::string& full_path)
{
    return "FileInUse: The process cannot access the file '" + full_path +
           "' because it is being used by another process.";
}
// A FileError: the system's text for the error, then the file.
inline std::string FileError(const std::string& system_text, const std::string& full_path)
{
    return "FileError: " + system_text + " : '" + full_path + "'";
}
// A source that changed while it was read.
inline std::string SourceChanged(const std::string& full_path)
{
    return FileError("The file changed while it was read", full_path);
}
// A source that is no file but the kernel's handle on something else.
inline std::string NotAFileButAMessageQueue(const std::string& full_path)
{
    return FileError("Not a file but a message queue", full_path);
}
inline std::string NotAFileButANamespace(const std::string& full_path)
{
    return FileError("Not a file but a namespace", full_path);
}
inline std::string TooLarge(const std::string& full_path, const std::string& max_bytes)
{
    return "FileTooLarge: The file '" + full_path + "' is too large to pack: at most " + max_bytes +
           " bytes fit one package.";
}

}  // namespace bankpack::test

// ---- bankunpack ---------------------------------------------------------------
// Files are named as the user gave them; a package not named is named as
// formed beside the one that was.

namespace bankpack::test {

// Each line of the usage in Russian, its English gloss below it.
inline const std::string kUnpackUsage =
    Line("Использование: bankunpack [ПАРАМЕТРЫ] ФАЙЛ...") +
    Line("  Usage: bankunpack [OPTIONS] FILE...") +
    Line("Распаковывает каждый пакет рядом с ним: NAME.bsb в NAME.fsb, NAME.bev в NAME.fev.") +
    Line("  Unpacks each package beside it: NAME.bsb to NAME.fsb, NAME.bev to NAME.fev.") +
    Line("Если рядом лежат NAME.bsb и NAME.bev, проверяет, что это одна пара.") +
    Line("  Where NAME.bsb and NAME.bev lie side by side, checks that they are one pair.") +
    Line("  -t, --check      только проверить, ничего не записывать") +
    Line("                   check only, write nothing") +
    Line("  -f, --force      заменять существующие NAME.fsb и NAME.fev") +
    Line("                   replace an existing NAME.fsb or NAME.fev") +
    Line("  -l, --list       показать размеры по заголовкам пакетов, без полной проверки") +
    Line("                   list sizes from the packages' headers, without a full check") +
    Line("  -r, --recursive  искать пакеты в указанных папках и их подпапках") +
    Line("                   search the folders named, and their subfolders, for packages") +
    Line("  -q, --quiet      писать только о том, что не в порядке") +
    Line("                   write only of what is wrong") +
    Line("  -h, --help       показать эту справку") + Line("                   show this help") +
    Line("  -V, --version    показать версию") + Line("                   show the version") +
    Line("Код выхода: 0 всё в порядке, 1 сбой, 2 ошибка в параметрах или файл не записан,") +
    Line("  Exit status: 0 all intact, 1 a failure, 2 bad arguments or a file not written,") +
    Line("3 пакет не найден или без пары, 4 пакет повреждён или пакеты не пара.") +
    Line("  3 a package missing or without its pair, 4 a package damaged or not a pair.");
inline const std::string kUnpackVersion = Line("bankunpack " BANKPACK_VERSION);

inline std::string UnknownOption(const std::string& option)
{
    return Line("ERROR: Неизвестный параметр " + option) + kUnpackUsage;
}
inline const std::string kNoPackage = Line("ERROR: Не указан ни один пакет") + kUnpackUsage;
inline std::string NotAPackage(const std::string& file)
{
    return Line("ERROR: " + file + " — не пакет: нужен файл .bsb или .bev") + kUnpackUsage;
}
inline std::string NotAPackageNorFolder(const std::string& file)
{
    return Line("ERROR: " + file + " — не пакет и не папка: нужен файл .bsb, .bev или папка") +
           kUnpackUsage;
}
inline std::string Conflict(const std::string& option, const std::string& other)
{
    return Line("ERROR: Параметры " + option + " и " + other + " не сочетаются") + kUnpackUsage;
}
inline std::string Unlistable(const std::string& folder)
{
    return Line("ERROR: Папку " + folder + " не прочитать");
}

inline std::string Unpacked(const std::string& package, const std::string& source)
{
    return Line("SUCCESS: Пакет " + package + " распакован в " + source);
}
inline std::string Checked(const std::string& package)
{
    return Line("SUCCESS: Пакет " + package + " в порядке");
}
inline std::string Missing(const std::string& package)
{
    return Line("ERROR: Не найден файл " + package);
}
inline std::string NotAFile(const std::string& package)
{
    return Line("ERROR: " + package + " — не файл: пакетом может быть только обычный файл");
}
inline std::string SourceIsAPackage(const std::string& source, const std::string& package)
{
    return Line("ERROR: Файл " + source + " — это пакет " + package + "; пакеты только читаются");
}
inline std::string Refused(const std::string& source)
{
    return Line("ERROR: Файл " + source + " уже есть; чтобы заменить его, укажите --force");
}
inline std::string SourceNotAFile(const std::string& source)
{
    return Line("ERROR: " + source + " — не файл: распаковать на его место нельзя");
}
inline std::string SourceReadOnly(const std::string& source)
{
    return Line("ERROR: Файл " + source + " только для чтения: заменить его нельзя");
}
inline std::string SourceInUse(const std::string& source)
{
    return Line("ERROR: Файл " + source + " открыт другой программой: заменить его нельзя");
}
inline std::string SourceOfAnother(const std::string& source)
{
    return Line("ERROR: Файл " + source + " — чужой в общей папке: заменить его нельзя");
}
inline std::string SourceWrittenThisRun(const std::string& source, const std::string& package)
{
    return Line("ERROR: Файл " + source + " уже распакован из " + package +
                ": второй раз он не пишется");
}
inline std::string Damaged(const std::string& package, const std::string& reason)
{
    return Line("ERROR: Пакет " + package + " повреждён: " + reason);
}
inline std::string PartnerMissing(const std::string& package, const std::string& partner)
{
    return Line("ERROR: У пакета " + package + " нет пары: не найден файл " + partner);
}
// The partner of a package named by `package`, beside it, as the lines name it.
inline std::string PartnerOf(const std::string& package)
{
    const std::string stem = package.substr(0, package.size() - 4);
    const std::string extension = package.substr(package.size() - 4);
    return stem + (extension == ".bsb" || extension == ".BSB" ? ".bev" : ".bsb");
}
// The line of a package named alone, whose partner is not there.
inline std::string Lone(const std::string& package)
{
    return PartnerMissing(package, PartnerOf(package));
}
inline std::string PairTogether(const std::string& bsb, const std::string& bev)
{
    return Line("SUCCESS: " + bsb + " и " + bev + " — одна пара");
}
inline std::string PairMismatch(const std::string& bsb, const std::string& bev)
{
    return Line("ERROR: " + bsb + " и " + bev + " — не пара: контрольная сумма банка не совпадает");
}
inline std::string PairUnchecked(const std::string& bsb, const std::string& bev,
                                 const std::string& damaged, const std::string& reason)
{
    return Line("ERROR: Пару " + bsb + " и " + bev + " не проверить: пакет " + damaged +
                " повреждён: " + reason);
}

// Why a package is damaged, as the line after "повреждён: " says it.
inline const std::string kEmptyFile = "файл пуст";
inline const std::string kNotZlib = "это не поток zlib";
inline const std::string kBadDeflateData = "сжатые данные испорчены";
inline const std::string kTruncated = "файл обрывается посреди потока zlib";
inline const std::string kBadZlibChecksum = "не сходится контрольная сумма zlib";
inline const std::string kBytesAfterStream = "после потока zlib есть лишние байты";
inline const std::string kNoHeader = "нет полного заголовка";
inline std::string NegativeLength(long long length)
{
    return "длина в заголовке отрицательная: " + std::to_string(length);
}
inline std::string LongerThanLength(long long length)
{
    return "в заголовке длина " + std::to_string(length) + ", а данных больше";
}
inline std::string ShorterThanLength(long long length, long long found)
{
    return "в заголовке длина " + std::to_string(length) + ", а данных только " +
           std::to_string(found);
}
inline std::string BadConstant(long long constant)
{
    return "в заголовке константа " + std::to_string(constant) + " вместо 1";
}
inline const std::string kBadBodyChecksum = "не сходится контрольная сумма событий";

// ---- bankunpack --list ----------------------------------------------------------

// A row of the list, its cells laid out as the program lays them out: the
// kind in 8 columns, the sizes and the share right-aligned in 11, 11 and 8,
// then the bank checksum in 11 and the file's name, two spaces apart.
inline std::string ListRow(const std::string& kind, const std::string& packed,
                           const std::string& source, const std::string& share,
                           const std::string& checksum = "", const std::string& file = "")
{
    const auto columns = [](const std::string& text) {
        std::size_t count = 0;
        for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return count;
    };
    const auto left = [&](const std::string& text, std::size_t width) {
        return text + std::string(width - std::min(width, columns(text)), ' ');
    };
    const auto right = [&](const std::string& text, std::size_t width) {
        return std::string(width - std::min(width, columns(text)), ' ') + text;
    };
    std::string row = left(kind, 8) + right(packed, 11) + right(source, 11) + right(share, 8);
    if (!checksum.empty() || !file.empty()) row += "  " + left(checksum, 11) + "  " + file;
    return Line(row);
}
inline const std::string kListHeading =
    ListRow("вид", "пакет", "исходник", "доля", "сумма банка", "файл");
inline const std::string kListNote =
    Line("Размеры в байтах, по заголовкам пакетов; целы ли пакеты, проверяет только --check");

}  // namespace bankpack::test

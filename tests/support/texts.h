#pragma once

// What the program writes, byte for byte: its outcome lines and the report
// of a failure. One place, so that a wrong text fails every test alike.

#include <string>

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
inline std::string TooLarge(const std::string& full_path, const std::string& max_bytes)
{
    return "FileTooLarge: The file '" + full_path + "' is too large to pack: at most " + max_bytes +
           " bytes fit one package.";
}

}  // namespace bankpack::test

#include "platform/file_names.h"

#include <random>

namespace bankpack::platform {

bool CouldNameAFile(std::string_view path)
{
    if (path.find_first_not_of(' ') == std::string_view::npos) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    return path.back() != '/' && path.back() != '\\';
}

std::size_t NameLength(std::string_view name, NameUnits units)
{
    if (units == NameUnits::Bytes) return name.size();
    std::size_t length = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continues a character already counted
        // Characters beyond the Basic Multilingual Plane take a surrogate pair.
        length += byte >= 0xF0 ? 2 : 1;
    }
    return length;
}

std::string RandomTag()
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string tag(8, ' ');
    for (char& c : tag) c = kLetters[pick(engine)];
    return tag;
}

std::string TempNameFor(std::string_view package_name, std::string_view tag, NameUnits units)
{
    std::string name = ".";
    name += package_name;
    name += '.';
    name += tag;
    name += ".tmp";
    if (NameLength(name, units) <= kMaxNameLength) return name;
    return ".bankpack." + std::string(tag) + ".tmp";
}

}  // namespace bankpack::platform

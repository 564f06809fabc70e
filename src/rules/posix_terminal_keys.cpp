#include "rules/posix_terminal_keys.h"

namespace bankpack {

namespace {

constexpr char kEsc = '\x1b';
const TerminalKey kNeedMore{false, {}};

TerminalKey NoCharacter()
{
    return {true, std::string(1, '\0')};
}

// Length of the UTF-8 character that `lead` begins, or 0 for a byte that
// cannot begin one.
std::size_t Utf8Length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

TerminalKey ScanCharacter(std::string_view bytes, bool quiet)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = Utf8Length(lead);
    if (length == 0) return NoCharacter();
    for (std::size_t i = 1; i < length && i < bytes.size(); ++i)
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return NoCharacter();
    if (bytes.size() < length) return quiet ? NoCharacter() : kNeedMore;
    // Backspace sends DEL on terminals; the key's own character is BS.
    if (lead == 0x7F) return {true, "\b"};
    return {true, std::string(bytes.substr(0, length))};
}

// A control sequence: Esc [ parameters final, where the final byte is
// 0x40..0x7E. The Linux console sends F1..F5 as Esc [ [ letter.
TerminalKey ScanControlSequence(std::string_view bytes, bool quiet)
{
    std::size_t i = 2;
    if (bytes.size() > 2 && bytes[2] == '[') i = 3;
    for (; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x40 && c <= 0x7E) return NoCharacter();
        if (c < 0x20 || c > 0x3F) return NoCharacter();
    }
    return quiet ? NoCharacter() : kNeedMore;
}

}  // namespace

TerminalKey ScanTerminalKey(std::string_view bytes, bool quiet)
{
    if (bytes.empty()) return kNeedMore;
    if (bytes[0] != kEsc) return ScanCharacter(bytes, quiet);

    if (bytes.size() == 1) return quiet ? TerminalKey{true, std::string(1, kEsc)} : kNeedMore;
    const std::string_view rest = bytes.substr(1);
    if (rest[0] == '[') {
        // Alt+[ arrives as Esc [ alone.
        if (rest.size() == 1) return quiet ? TerminalKey{true, "["} : kNeedMore;
        return ScanControlSequence(bytes, quiet);
    }
    if (rest[0] == 'O') {
        if (rest.size() == 1) return quiet ? TerminalKey{true, "O"} : kNeedMore;
        return NoCharacter();
    }
    // Alt held with a key: the key's own character, as the console gives it;
    // Alt with an arrow or function key still has none.
    return ScanTerminalKey(rest, quiet);
}

}  // namespace bankpack

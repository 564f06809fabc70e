// The rules that turn arguments into names: bankpack's pair, bankunpack's
// command line and the names it derives, and the platform's file-name rules
// (temporary names, name lengths, what can name a file). Each result is
// compared with the rule written out again here in other words, or with an
// invariant that must hold for every argument; a mismatch aborts, so that
// libFuzzer keeps the input.
//
// Input: NUL-separated arguments, as a process gets them (an argument never
// holds a NUL). The whole input is also taken as one path, NULs included.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bankpack/bank_pair.h"
#include "bankunpack/command_line.h"
#include "rules/path_rules.h"

namespace {

using bankpack::NameUnits;
using bankpack::PackageKind;
using bankpack::UnpackAction;
using bankpack::UnpackCommand;
using bankpack::UsageProblem;

// Ends the run on a failed check. The subject may be raw fuzzer input with NULs and control bytes,
// so it is escaped before it is printed: the three bytes 'a', NUL, 'b' come out as a\x00b.
[[noreturn]] void Broken(const std::string& rule, std::string_view subject)
{
    std::string shown;
    for (const char c : subject) {
        // A plain char may be signed. Without this conversion a byte such as 0xC3 could be
        // negative and would print as FFFFFFC3 instead of C3.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that a backslash in the subject can't be
        // mistaken for the start of an escape.
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            // An escape takes four characters and the terminating NUL, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    std::fprintf(stderr, "BROKEN RULE: %s, for \"%s\"\n", rule.c_str(), shown.c_str());
    std::abort();
}

// Returns only when the rule holds, so code after a call may rely on what was checked;
// CheckPackageNames dereferences an optional on that ground.
void Expect(bool holds, const std::string& rule, std::string_view subject)
{
    if (!holds) Broken(rule, subject);
}

// ---- The rules, in other words -------------------------------------------------

bool HasSeparator(std::string_view s)
{
    // The slash and the backslash both count as separators here, whatever the platform the fuzzer
    // runs on.
    return s.find_first_of("/\\") != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view end)
{
    // The size test must come first: with a longer `end` the subtraction would wrap around and
    // substr would throw.
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string Lower(std::string_view s)
{
    std::string lower;
    lower.reserve(s.size());
    // In ASCII a capital differs from its small letter in bit 0x20 alone ('A' 0x41, 'a' 0x61). The
    // range test keeps the bytes of UTF-8 sequences as they are, and the result doesn't depend on
    // the locale.
    for (const char c : s) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    return lower;
}

// Where the extension's dot is: the last dot behind the last separator.
std::optional<std::size_t> DotOfExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t separator = path.find_last_of("/\\");
    if (dot == std::string_view::npos) return std::nullopt;
    // A dot in a folder's name is no extension: in "a.b/c" the dot is at 1 and the separator at 3.
    // A dot that starts the file name does count, so "x/.fsb" has the extension ".fsb".
    if (separator != std::string_view::npos && separator > dot) return std::nullopt;
    return dot;
}

// The extension: empty where there is no dot or the dot ends the path.
std::string_view Extension(std::string_view path)
{
    const auto dot = DotOfExtension(path);
    // "bank." has a dot but no extension. WithoutExtension still cuts that dot off, which is why
    // both functions start from DotOfExtension and not from each other.
    if (!dot || *dot + 1 == path.size()) return {};
    // The result includes the dot and is a view into `path`, so it must not outlive the string it
    // was taken from.
    return path.substr(*dot);
}

// The path without its extension's dot and what follows it.
std::string_view WithoutExtension(std::string_view path)
{
    const auto dot = DotOfExtension(path);
    return dot ? path.substr(0, *dot) : path;
}

// The file name: behind the last separator, or without a leading drive.
std::string_view FileName(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // A separator settles the matter before a drive is looked for: "C:x" gives "x", but "a/C:x"
    // gives "C:x".
    if (separator != std::string_view::npos) return path.substr(separator + 1);
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? path.substr(2) : path;
}

// The folder part: everything up to and including the last separator.
std::string_view FolderPart(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // A drive without a separator is no folder part: "C:x" gives an empty view, "a/b" gives "a/".
    return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator + 1);
}

// UTF-16 units of well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF); none for anything else.
std::optional<std::size_t> Utf16Units(std::string_view s)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // How many continuation bytes must follow the lead byte; `code` starts with the payload
        // bits of the lead.
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            // Refused as lead bytes: continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could
            // only begin overlong forms, and 0xF5 upwards, which would pass U+10FFFF.
            return std::nullopt;
        }
        // The sequence's last byte is at i + extra. One cut off by the end of the string is
        // refused here, before the loop below could read past it.
        if (i + extra >= s.size() && extra > 0) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // The lead byte alone can't rule these out: E0 80 80 is overlong, ED A0 80 is the
        // surrogate U+D800, and F4 90 80 80 is 0x110000. Two-byte forms need no test, since leads
        // from 0xC2 up start at U+0080.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        // Code points from U+10000 up take a surrogate pair in UTF-16.
        units += code >= 0x10000 ? 2 : 1;
        i += 1 + extra;
    }
    return units;
}

// ---- bankpack's names ------------------------------------------------------------

void CheckPathRules(const std::string& arg)
{
    // The helpers above serve as the reference: each result of the bankpack functions is compared
    // with theirs, or with a property such as holding no separator. These first checks run for
    // every argument, whether or not it names a bank.
    const std::string_view extension = bankpack::ExtensionOf(arg);
    Expect(extension == Extension(arg), "ExtensionOf is the last dot behind the last separator on",
           arg);

    const std::string lower = bankpack::LowerAscii(arg);
    Expect(lower == Lower(arg), "LowerAscii lowers A-Z and nothing else", arg);

    const bool bank = bankpack::IsBankExtension(extension);
    const std::string lower_extension = Lower(extension);
    Expect(bank == (lower_extension == ".fsb" || lower_extension == ".fev"),
           "IsBankExtension is .fsb or .fev in any case", arg);

    const std::string_view final_component = bankpack::FinalComponent(arg);
    Expect(final_component == FileName(arg), "FinalComponent drops folders and a drive", arg);
    Expect(!HasSeparator(final_component), "FinalComponent holds no separator", arg);
    Expect(EndsWith(arg, final_component), "FinalComponent ends the path", arg);

    const std::string base = bankpack::BaseNameOf(arg);
    // Without a dot this is npos, and substr then takes the whole name. Only the last dot counts:
    // "x/a.b.fsb" has the base name "a.b".
    const std::size_t base_dot = final_component.find_last_of('.');
    Expect(base == final_component.substr(0, base_dot), "BaseNameOf drops the last dot on", arg);

    for (const std::string_view new_extension : {"bsb", "bev", "fsb", "fev"}) {
        const std::string changed = bankpack::ChangeExtension(arg, new_extension);
        // The new extension is passed without its dot. The expected result for "bank." is
        // "bank.bsb", with one dot, and for "a.b/c" it is "a.b/c.bsb", the folder's dot left
        // alone.
        Expect(changed == std::string(WithoutExtension(arg)) + "." + std::string(new_extension),
               "ChangeExtension replaces what follows the extension's dot", arg);
        Expect(bankpack::ExtensionOf(changed) == "." + std::string(new_extension),
               "a changed extension is the one asked for", arg);
        Expect(FolderPart(changed) == FolderPart(arg), "ChangeExtension keeps the folder", arg);
    }

    // PairFor is only asked about paths with a bank extension, so what follows doesn't apply to
    // other arguments.
    if (!bank) return;
    const bankpack::BankPair pair = bankpack::PairFor(arg);
    // The base name has lost its folder and drive, so "x/Music.FSB" must give "Music.fsb",
    // "Music.fev", "Music.bsb" and "Music.bev".
    Expect(pair.fsb == base + ".fsb" && pair.fev == base + ".fev" && pair.bsb == base + ".bsb" &&
               pair.bev == base + ".bev",
           "the pair is the base name with the four lower-case extensions", arg);
    const std::pair<const std::string*, std::string_view> names[] = {
        {&pair.fsb, ".fsb"}, {&pair.fev, ".fev"}, {&pair.bsb, ".bsb"}, {&pair.bev, ".bev"}};
    for (const auto& [name, expected_extension] : names) {
        Expect(!HasSeparator(*name), "the pair's names carry no folder", arg);
        Expect(bankpack::ExtensionOf(*name) == expected_extension,
               "the pair's names end in their lower-case extension", arg);
        // From "a/C:x.fsb" the base name is "C:x", since the separator hides the drive. The pair's
        // own name "C:x.fsb" has no separator, so read as a path it loses "C:" and gives the base
        // name "x". Such names are let through.
        Expect(bankpack::BaseNameOf(*name) == base ||
                   FileName(*name) != std::string_view(*name),  // a name such as "C:x"
               "a name of the pair gives back the pair's base name", arg);
    }
    // The pair is named by either of its banks.
    if (FileName(pair.fsb) == std::string_view(pair.fsb)) {
        // Asked through the other bank, the .fev file, the same pair must come back. The condition
        // leaves out names that read as having a drive, for the reason given above.
        const bankpack::BankPair again = bankpack::PairFor(pair.fev);
        Expect(again.fsb == pair.fsb && again.bev == pair.bev, "the pair names itself", arg);
    }

    for (const NameUnits units : {NameUnits::Bytes, NameUnits::Utf16})
        for (const std::string* package : {&pair.bsb, &pair.bev}) {
            // The tag is new on each call, so the check is one that holds for whatever tag comes
            // out.
            const std::string temporary =
                bankpack::TempNameFor(*package, bankpack::RandomTag(), units);
            Expect(!HasSeparator(temporary), "a package's temporary name stays in its folder", arg);
        }
}

// ---- The platform's name rules ----------------------------------------------------

void CheckFileNameRules(std::string_view name)
{
    // all_of is true for an empty range, so an empty name counts as only spaces. The condition
    // below then stops at its first term and back() isn't called on an empty view.
    const bool only_spaces = std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
    const bool could = !only_spaces && name.find('\0') == std::string_view::npos &&
                       name.back() != '/' && name.back() != '\\';
    Expect(bankpack::CouldNameAFile(name) == could,
           "CouldNameAFile: not only spaces, no NUL, no separator at the end", name);

    Expect(bankpack::NameLength(name, NameUnits::Bytes) == name.size(),
           "a name's length in bytes is its size", name);
    const std::size_t utf16 = bankpack::NameLength(name, NameUnits::Utf16);
    // An exact count is demanded only for well-formed UTF-8; for other bytes Utf16Units has no
    // answer to compare with.
    if (const auto units = Utf16Units(name)) {
        Expect(utf16 == *units, "a UTF-8 name's UTF-16 length", name);
        // One to three bytes make one unit and four bytes make two, so the count can't exceed the
        // size.
        Expect(utf16 <= name.size(), "UTF-16 never takes more units than UTF-8 bytes", name);
    }

    const std::string tag = bankpack::RandomTag();
    Expect(tag.size() == 12 && std::all_of(tag.begin(), tag.end(),
                                           [](char c) {
                                               return (c >= 'a' && c <= 'z') ||
                                                      (c >= 'A' && c <= 'Z') ||
                                                      (c >= '0' && c <= '9');
                                           }),
           "a random tag is twelve letters and digits", tag);
    for (const NameUnits units : {NameUnits::Bytes, NameUnits::Utf16}) {
        // Beside the random tag, a fixed one of the same length, so that part of the check is the
        // same in every run.
        for (const std::string_view use_tag :
             {std::string_view(tag), std::string_view("0Tag12345678")}) {
            const std::string temporary = bankpack::TempNameFor(name, use_tag, units);
            const std::string tail = "bankpack-" + std::string(use_tag) + ".tmp";
            // With a tag of 12 characters the tail has 25, so the full form is 27 longer than the
            // name: two dots and the tail.
            const std::string full = "." + std::string(name) + "." + tail;
            // The length is counted in the units under test. Where `full` isn't well-formed UTF-8
            // there is no independent count, so NameLength supplies it, and the check then shows
            // that TempNameFor agrees with NameLength.
            const std::size_t full_length = units == NameUnits::Bytes ? full.size()
                                            : Utf16Units(full)        ? *Utf16Units(full)
                                                               : bankpack::NameLength(full, units);
            // A full name of exactly the maximum length is kept; one unit more and the name is
            // left out, leaving the dot and the tail.
            const std::string expected =
                full_length <= bankpack::kMaxNameLength ? full : "." + tail;
            Expect(temporary == expected,
                   "a temporary name is the hidden name with tag and .tmp, or a short one", name);
            Expect(bankpack::NameLength(temporary, units) <= bankpack::kMaxNameLength,
                   "a temporary name fits the folder's limit", name);
            Expect(temporary.front() == '.', "a temporary name is hidden", name);
            // The name goes in front of the tail, its own extension and separators included, so
            // "a.bsb" becomes ".a.bsb.bankpack-" with the tag and ".tmp". Whatever the name holds,
            // the last dot must be the one of ".tmp".
            const std::string temporary_extension = Lower(Extension(temporary));
            Expect(temporary_extension == ".tmp" && !EndsWith(Lower(temporary), ".bsb") &&
                       !EndsWith(Lower(temporary), ".bev"),
                   "a temporary name ends in .tmp, never in a package's extension", name);
        }
    }
}

// ---- bankunpack's command line ---------------------------------------------------------

std::optional<PackageKind> KindOf(std::string_view path)
{
    const std::string extension = Lower(Extension(path));
    if (extension == ".bsb") return PackageKind::SoundBank;
    if (extension == ".bev") return PackageKind::Events;
    return std::nullopt;
}

void CheckPackageNames(const std::string& arg)
{
    const std::optional<PackageKind> kind = bankpack::PackageKindOf(arg);
    Expect(kind == KindOf(arg), "PackageKindOf is .bsb or .bev in any case", arg);
    // The functions below need a kind, so an argument that isn't a package ends here.
    if (!kind) return;
    const bool bank = *kind == PackageKind::SoundBank;
    // The stem keeps its folder and its case: "x/Music.BSB" has the stem "x/Music", the source
    // "x/Music.fsb" and the partner "x/Music.bev".
    const std::string stem(WithoutExtension(arg));
    const std::string source = bankpack::SourcePathFor(arg, *kind);
    const std::string partner = bankpack::PartnerPathFor(arg, *kind);
    Expect(source == stem + (bank ? ".fsb" : ".fev"), "the source is beside, in lower case", arg);
    Expect(partner == stem + (bank ? ".bev" : ".bsb"), "the partner is beside, in lower case", arg);
    Expect(FolderPart(source) == FolderPart(arg) && FolderPart(partner) == FolderPart(arg),
           "source and partner stay in the package's folder", arg);
    const std::optional<PackageKind> partner_kind = bankpack::PackageKindOf(partner);
    // This also guards the next call: Expect doesn't return when `partner_kind` is empty.
    Expect(partner_kind && *partner_kind != *kind, "the partner is the other kind", arg);
    // Going there and back doesn't restore the case of the extension: "Music.BSB" leads to
    // "Music.bev" and from there to "Music.bsb".
    Expect(bankpack::PartnerPathFor(partner, *partner_kind) == stem + Lower(Extension(arg)),
           "the partner's partner is the package, its extension in lower case", arg);
    Expect(!bankpack::PackageKindOf(source), "a source is never taken for a package", arg);
}

bool IsOptionLike(const std::string& arg)
{
    // A lone "-" and an empty argument count as files. "--" would pass this test, but
    // ExpectedCommand stops reading options before it.
    return arg.size() >= 2 && arg[0] == '-';
}

// The options by long name; a letter stands for the long name it is listed with.
const std::vector<std::pair<char, std::string>> kLetters = {
    {'t', "--check"}, {'f', "--force"}, {'q', "--quiet"},   {'r', "--recursive"},
    {'l', "--list"},  {'h', "--help"},  {'V', "--version"},
};

// The long names an option-like argument stands for, in order; where one
// of them is unknown, it ends the list as `unknown` (a letter as "-x").
std::vector<std::string> LongNames(const std::string& arg, std::string& unknown)
{
    std::vector<std::string> names;
    // A long option must match in full; an abbreviation such as "--che" is unknown.
    if (arg.rfind("--", 0) == 0) {
        for (const auto& [letter, name] : kLetters)
            if (name == arg) return {name};
        unknown = arg;
        return {};
    }
    // The letters are read from left to right up to the first unknown one: "-tfx" gives --check
    // and --force, with "-x" as `unknown`.
    for (std::size_t i = 1; i < arg.size(); ++i) {
        const auto found = std::find_if(kLetters.begin(), kLetters.end(),
                                        [&](const auto& option) { return option.first == arg[i]; });
        if (found == kLetters.end()) {
            unknown = std::string("-") + arg[i];
            // The names found so far are returned with the unknown letter, so that the caller can
            // act on them first: "-hx" asks for help, while "-xh" is a usage error.
            return names;
        }
        names.push_back(found->second);
    }
    return names;
}

// The command line, said another way: options end at the first "--"; the
// first of an unknown option, --help and --version, in the order read
// (letters of a bundle one by one), decides the action; --list goes with
// neither --check nor --force; otherwise there must be files and, without
// --recursive, each must be a package.
UnpackCommand ExpectedCommand(const std::vector<std::string>& args)
{
    const auto options_end = std::find(args.begin(), args.end(), "--");
    // Nothing below sets the action or the problem for a plain unpacking run, so these are what a
    // new UnpackCommand starts with.
    UnpackCommand expected;
    bool list = false;
    for (auto arg = args.begin(); arg != options_end; ++arg) {
        if (!IsOptionLike(*arg)) continue;
        std::string unknown;
        for (const std::string& name : LongNames(*arg, unknown)) {
            if (name == "--help" || name == "--version") {
                expected.action = name == "--help" ? UnpackAction::Help : UnpackAction::Version;
                // Returns at once, so whatever comes later, an unknown option included, no longer
                // matters. The flags gathered so far stay in the result, but CheckCommandLine
                // doesn't compare them for this action.
                return expected;
            }
            expected.check_only |= name == "--check";
            expected.force |= name == "--force";
            expected.quiet |= name == "--quiet";
            expected.recursive |= name == "--recursive";
            list |= name == "--list";
        }
        // Tested after the loop, because the names in the list stood before the unknown letter in
        // the argument.
        if (!unknown.empty()) {
            UnpackCommand error;
            error.action = UnpackAction::UsageError;
            error.problem = UsageProblem::UnknownOption;
            error.culprit = unknown;
            return error;
        }
    }
    // Decided once the options have been read, so their order makes no difference, and an unknown
    // option, --help or --version anywhere before "--" takes precedence.
    if (list && (expected.check_only || expected.force)) {
        UnpackCommand error;
        error.action = UnpackAction::UsageError;
        error.problem = UsageProblem::Conflict;
        error.culprit = "--list";
        // With both --check and --force given, --check is the one reported.
        error.other = expected.check_only ? "--check" : "--force";
        return error;
    }
    if (list) expected.action = UnpackAction::List;
    std::copy_if(args.begin(), options_end, std::back_inserter(expected.files),
                 [](const std::string& arg) { return !IsOptionLike(arg); });
    // What follows "--" is taken as files unread, even "-x" or a second "--". Appending it after
    // the copied files keeps the order of the command line.
    if (options_end != args.end())
        expected.files.insert(expected.files.end(), options_end + 1, args.end());
    // Replaces the List action too: "--list" without a file is a usage error.
    if (expected.files.empty()) {
        expected.action = UnpackAction::UsageError;
        expected.problem = UsageProblem::NoFile;
        return expected;
    }
    const auto not_package = std::find_if(expected.files.begin(), expected.files.end(),
                                          [](const std::string& file) { return !KindOf(file); });
    // The first file that isn't a package is the one reported, counting those behind "--" as well.
    if (!expected.recursive && not_package != expected.files.end()) {
        expected.action = UnpackAction::UsageError;
        expected.problem = UsageProblem::NotAPackage;
        expected.culprit = *not_package;
    }
    return expected;
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const std::string& arg : args) {
        // A NUL between the arguments, as in the fuzzer's input; Broken shows it as \x00, which
        // keeps the arguments apart in the report.
        if (!joined.empty()) joined += '\0';
        joined += arg;
    }
    return joined;
}

// Runs the parser and ExpectedCommand on the same arguments. Action, problem, culprit and other
// option must agree in every case; flags and files are compared only for a run that unpacks or
// lists, since ExpectedCommand doesn't keep them consistently for help, version and usage errors.
void CheckCommandLine(const std::vector<std::string>& args)
{
    const UnpackCommand command = bankpack::ParseUnpackCommand(args);
    const UnpackCommand expected = ExpectedCommand(args);
    const std::string subject = Joined(args);
    Expect(command.action == expected.action, "the action", subject);
    Expect(command.problem == expected.problem, "the usage problem", subject);
    Expect(command.culprit == expected.culprit, "the argument at fault", subject);
    Expect(command.other == expected.other, "the option it meets", subject);
    if (command.action == UnpackAction::Unpack || command.action == UnpackAction::List) {
        Expect(command.problem == UsageProblem::None, "a run has no usage problem", subject);
        Expect(command.check_only == expected.check_only && command.force == expected.force &&
                   command.quiet == expected.quiet && command.recursive == expected.recursive,
               "--check, --force, --quiet and --recursive", subject);
        Expect(command.files == expected.files, "the files, in the order given", subject);
        Expect(!command.files.empty(), "a run has files", subject);
        if (!command.recursive)
            for (const std::string& file : command.files)
                Expect(bankpack::PackageKindOf(file).has_value(), "a run's files are packages",
                       file);
    }
    if (command.action == UnpackAction::UsageError)
        Expect(command.problem != UsageProblem::None, "a usage error has its problem", subject);

    // The same arguments read again give the same command.
    const std::vector<std::string> copy = args;
    // Parsing a copy, whose strings lie elsewhere in memory, shows up a result that depends on
    // state left by the first call or on where the arguments are stored.
    const UnpackCommand again = bankpack::ParseUnpackCommand(copy);
    Expect(again.action == command.action && again.problem == command.problem &&
               again.culprit == command.culprit && again.other == command.other &&
               again.check_only == command.check_only && again.force == command.force &&
               again.quiet == command.quiet && again.recursive == command.recursive &&
               again.files == command.files,
           "the command line reads the same twice", subject);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    // An empty input means no arguments, which must give the NoFile problem. An input of a single
    // NUL is different: it gives two empty arguments.
    if (size > 0) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t nul = input.find('\0', start);
            // For the last argument `nul` is npos, and the huge count is cut down to what is left.
            // "a" with a NUL behind it gives "a" and an empty argument, since substr may start
            // exactly at the end.
            args.emplace_back(input.substr(start, nul - start));
            if (nul == std::string_view::npos) break;
            start = nul + 1;
        }
    }
    // Each argument's own rules cost hundreds of sanitized allocations, so
    // only the first few arguments get them; the command line takes them all.
    constexpr std::size_t kNamesChecked = 8;
    for (std::size_t i = 0; i < std::min(args.size(), kNamesChecked); ++i) {
        CheckPathRules(args[i]);
        CheckPackageNames(args[i]);
        CheckFileNameRules(args[i]);
    }
    // With a single argument the whole input is that argument, already checked in the loop. With
    // more it contains a NUL, so CouldNameAFile must refuse it, while the length and
    // temporary-name rules still have to hold.
    if (args.size() > 1) CheckFileNameRules(input);
    CheckCommandLine(args);
    return 0;
}

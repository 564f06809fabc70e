#include "packaging/packages.h"

#include "packaging/deflate_adler.h"
#include "packaging/package_io.h"

namespace bankpack {

namespace {

void PutLittleEndian(std::span<std::uint8_t> package, std::size_t offset, std::uint32_t value)
{
    package[offset] = static_cast<std::uint8_t>(value);
    package[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    package[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    package[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

// The body of an event package starts behind its checksum and length.
constexpr std::int32_t kEventBodyStart = 8;

// The Adler-32 of the latest sound bank packed in this process, 0 before
// the first; read only by the event packager that follows.
std::uint32_t g_bank_checksum = 0;

}  // namespace

void LayOutSoundBank(std::span<std::uint8_t> package)
{
    PutLittleEndian(package, 0, static_cast<std::uint32_t>(package.size() - kSoundBankHeaderSize));
}

void LayOutEvents(std::span<std::uint8_t> package, std::uint32_t bank_checksum)
{
    PutLittleEndian(package, 4, static_cast<std::uint32_t>(package.size() - kEventBodyStart));
    PutLittleEndian(package, 8, 1);
    PutLittleEndian(package, 12, bank_checksum);
    PutLittleEndian(package, 0, Program::Adler32(package, kEventBodyStart));
}

namespace Program {

std::uint32_t Adler32(std::span<const std::uint8_t> buffer, std::int32_t start)
{
    if (start < 0 || static_cast<std::size_t>(start) >= buffer.size()) return 1;
    // Deferring the modulo over long runs gives the same value as reducing
    // at every byte, many times faster on a bank of hundreds of MB.
    return UpdateAdler32(1, buffer.subspan(static_cast<std::size_t>(start)));
}

void CompressFSB(const std::string& fsb_path, const std::string& bsb_path)
{
    // The source stays open, shared for reading only, until this returns.
    WholeFile source = ReadWholeFile(fsb_path, kSoundBankHeaderSize);
    const std::span<std::uint8_t> package = source.package.span();
    g_bank_checksum = Adler32(package, kSoundBankHeaderSize);
    LayOutSoundBank(package);
    WriteCompressedFile(bsb_path, package);
}

void CompressFEV(const std::string& fev_path, const std::string& bev_path)
{
    WholeFile source = ReadWholeFile(fev_path, kEventHeaderSize);
    const std::span<std::uint8_t> package = source.package.span();
    LayOutEvents(package, g_bank_checksum);
    WriteCompressedFile(bev_path, package);
}

}  // namespace Program

}  // namespace bankpack

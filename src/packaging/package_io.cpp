#include "packaging/package_io.h"

#include <algorithm>

#include "failure.h"
#include "packaging/deflate_stream.h"

namespace bankpack::Program {

WholeFile ReadWholeFile(const std::string& path, std::size_t room)
{
    WholeFile whole{platform::SourceFile(path), {}};
    const std::size_t limit = kMaxBufferSize;  // room plus the file's bytes

    std::size_t expected = 0;
    if (const auto hint = whole.file.SizeHint()) {
        if (*hint > limit - room) throw TooLargeFailure(whole.file.full_path(), limit - room);
        expected = static_cast<std::size_t>(*hint);
    }
    // One spare byte lets the read that finds the end need no growth.
    whole.package.Reserve(room + expected + 1);
    std::size_t size = room;
    for (;;) {
        if (size == whole.package.capacity()) {
            if (size > limit) throw TooLargeFailure(whole.file.full_path(), limit - room);
            const std::size_t grown =
                std::min(limit + 1, size + std::max<std::size_t>(size / 2, 1 << 16));
            whole.package.Reserve(grown);
        }
        const std::size_t got =
            whole.file.Read({whole.package.data() + size, whole.package.capacity() - size});
        if (got == 0) break;
        size += got;
    }
    if (size > limit) throw TooLargeFailure(whole.file.full_path(), limit - room);
    whole.package.Resize(size);
    return whole;
}

void WriteCompressedFile(const std::string& path, std::span<const std::uint8_t> package)
{
    platform::PackageFile output(path);
    DeflateStream(package, [&output](std::span<const std::uint8_t> piece) { output.Write(piece); });
    output.Commit();
}

}  // namespace bankpack::Program

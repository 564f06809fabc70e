// Compression benchmark: synthetic banks packed side by side by this tool's
// DeflateStream (or the bankpack program itself), the straightforward design
// (read, copy, one level-6 deflate call on one thread) and pigz on all cores.
// Each method runs as a child process so that its wall time, CPU time and
// peak memory are its own. Prints one table; asserts nothing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "packaging/deflate_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Prints errno as it stands, so call it straight after the system call that failed, before another
// call can change it.
[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "bankpack_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Sizes the buffer from fstat and then reads until it is full, since one read may return less than
// asked. A file that shrinks meanwhile ends the program instead of giving short data.
Bytes ReadFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) Die("open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Die("stat " + path);
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Die("read " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

// One write may take only part of the bytes, so the span shrinks by what was accepted until
// nothing is left. An empty span writes nothing.
void WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) Die("write");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// O_TRUNC matters because the same names are used again for each data set and size: the tail of a
// longer earlier file must not survive. The caller closes the descriptor.
int CreateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Die("create " + path);
    return fd;
}

// --- the methods, each run in its own process ---

int RunOurs(const std::string& in, const std::string& out)
{
    // The whole bank is held in memory here, so it counts towards this method's peak.
    const Bytes input = ReadFile(in);
    const int fd = CreateFile(out);
    bankpack::DeflateStream(input,
                            [fd](std::span<const std::uint8_t> piece) { WriteAll(fd, piece); });
    ::close(fd);
    return 0;
}

int RunStraightforward(const std::string& in, const std::string& out)
{
    const Bytes read = ReadFile(in);
    const Bytes copy = read;  // the package laid out in a buffer of its own
    z_stream z{};
    // Window bits of 15 give a zlib wrapper, the one InflatesTo expects.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    // deflateBound gives room for the worst case, so the single Z_FINISH call below can reach
    // Z_STREAM_END. It needs the initialised stream, as the bound depends on its settings.
    Bytes compressed(deflateBound(&z, copy.size()));
    z.next_in = const_cast<Bytef*>(copy.data());
    // zlib counts in 32-bit uInt here. The largest bank the usage text names, 512 MiB, is
    // 536870912 bytes and fits.
    z.avail_in = static_cast<uInt>(copy.size());
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 1;
    // Cuts the worst-case buffer down to the bytes really produced before it is written.
    compressed.resize(z.total_out);
    deflateEnd(&z);
    const int fd = CreateFile(out);
    WriteAll(fd, compressed);
    ::close(fd);
    return 0;
}

// --- synthetic banks ---

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    // A xorshift step whose result is multiplied on the way out. The product is not stored back,
    // so the sequence of states depends on the shifts alone.
    std::uint64_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    void Fill(std::uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t value = Next();
            std::memcpy(data + i, &value, std::min<std::size_t>(8, size - i));
        }
    }

private:
    std::uint64_t state_;
};

// 16-bit stereo PCM at 44.1 kHz: a few sines and some noise per channel.
void FillPcm(std::uint8_t* data, std::size_t size, std::size_t first_frame, Random& random)
{
    // One frame is 4 bytes: two channels of 2 bytes each. The condition stops before a frame that
    // would not fit whole.
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const double t = static_cast<double>(first_frame + i / 4) / 44100.0;
        for (int channel = 0; channel < 2; ++channel) {
            const double wave = 7000 * std::sin(2 * M_PI * (220 + 110 * channel) * t) +
                                3000 * std::sin(2 * M_PI * 1375 * t) +
                                1500 * std::sin(2 * M_PI * 3520 * t + channel);
            // The remainder runs from 0 to 256, so the noise runs from -128 to 128, evenly around
            // zero.
            const int noise = static_cast<int>(random.Next() % 257) - 128;
            const auto sample = static_cast<std::int16_t>(wave + noise);
            // Splitting the unsigned form into low byte and then high byte gives little-endian
            // samples on any machine; a sample of -2 becomes FE FF.
            const auto bits = static_cast<std::uint16_t>(sample);
            data[i + 2 * channel] = static_cast<std::uint8_t>(bits);
            data[i + 2 * channel + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
    }
}

// Writes a bank of `kind` in 1 MiB pieces, so the benchmark itself stays
// small whatever the size.
void MakeBank(const std::string& kind, std::size_t size, const std::string& path)
{
    const int fd = CreateFile(path);
    // The seed is fixed, so a given kind and size yield the same bytes on every run and results
    // can be compared.
    Random random(42);
    Bytes piece(kMiB);
    // Lives outside the loop because the three repeats after a fresh block copy what it still
    // holds.
    Bytes block(16 * 1024);
    for (std::size_t offset = 0; offset < size; offset += kMiB) {
        const std::size_t length = std::min(kMiB, size - offset);
        const std::size_t index = offset / kMiB;
        if (kind == "random" || (kind == "mix" && index % 2 == 0)) {
            random.Fill(piece.data(), length);
        } else if (kind == "pcm" || kind == "mix") {
            // The offset divided by 4 is the number of the first frame: the piece at 1 MiB starts
            // at frame 262144.
            FillPcm(piece.data(), length, offset / 4, random);
        } else if (kind == "repeat") {
            // Each random 16 KiB block is repeated four times in a row: every
            // byte value is equally common, yet deflate finds the repeats.
            for (std::size_t at = 0; at < length; at += block.size()) {
                if (((offset + at) / block.size()) % 4 == 0)
                    random.Fill(block.data(), block.size());
                std::memcpy(piece.data() + at, block.data(), std::min(block.size(), length - at));
            }
        } else {
            // Names given to --data are not checked earlier, so a misspelt one ends the program
            // here, when its turn comes.
            std::fprintf(stderr, "bankpack_bench: unknown data set %s\n", kind.c_str());
            std::exit(2);
        }
        WriteAll(fd, {piece.data(), length});
    }
    ::close(fd);
}

// --- measuring ---

struct Measure {
    double wall = 0;
    // User and system time summed over all threads, so it can exceed the wall time when a method
    // uses several cores.
    double cpu = 0;
    double peak_mib = 0;
    std::uintmax_t size = 0;
    // Starts as false, so a result counts as good only once a child has exited with 0 and its
    // output file was found.
    bool ok = false;
};

// Runs argv as a child, waits for it and returns its costs. An empty stdout_path discards what the
// child prints, and an empty cwd keeps the current folder. The size comes from the file at output,
// which the child is expected to write itself unless it is also stdout_path.
Measure RunChild(const std::vector<std::string>& argv, const std::string& stdout_path,
                 const std::string& cwd, const std::string& output)
{
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which must stay unchanged until execvp has used
    // them. The cast is needed because execvp takes pointers to non-const characters.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Started before the fork, so the wall time includes starting the process and loading the
    // program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        // The output file is opened before the chdir below, so a relative stdout_path is taken
        // from the parent's folder.
        if (!stdout_path.empty())
            ::dup2(CreateFile(stdout_path), 1);
        else
            ::dup2(null_fd, 1);
        // _exit rather than exit: the child holds a copy of the parent's unflushed output, which
        // exit would print a second time.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
        ::execvp(args[0], args.data());
        // Reached only when execvp fails. The non-zero code makes the parent mark the run as
        // failed.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas getrusage for children would mix in those
    // that ran before it.
    if (::wait4(pid, &status, 0, &usage) < 0) Die("wait4");
    Measure m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Whole seconds and microseconds are added separately: 1 s and 500000 us make 1.5.
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so dividing by 1024 makes MiB.
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code error;
    // The overload with an error code does not throw, so a missing output becomes a failed row
    // instead of ending the benchmark.
    m.size = std::filesystem::file_size(output, error);
    if (error) m.ok = false;
    return m;
}

// Reads a file piece by piece, so the benchmark's own memory stays small:
// a child forked from it starts with the parent's resident size on record.
class PieceReader {
public:
    explicit PieceReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY))
    {
        if (fd_ < 0) Die("open " + path);
    }
    ~PieceReader() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // Fills `into` as far as the file allows; returns the bytes read.
    std::size_t Read(std::span<std::uint8_t> into)
    {
        std::size_t done = 0;
        // Loops because a read may stop early. Callers rely on a short count meaning the end of
        // the file and nothing else.
        while (done < into.size()) {
            const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
            if (n < 0) Die("read");
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
};

// Inflates a zlib stream file with zlib and compares it with the bank, after
// `header` leading bytes of package layout inside the compressed data. The
// stream must end exactly at the end of the file.
bool InflatesTo(const std::string& stream_path, std::size_t header, const std::string& bank_path)
{
    PieceReader stream(stream_path);
    PieceReader bank(bank_path);
    Bytes in(kMiB);
    Bytes out(kMiB);
    Bytes expected(kMiB);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    bool ok = true;
    std::size_t to_skip = header;
    int rc = Z_OK;
    while (ok && rc != Z_STREAM_END) {
        // Refilled only once inflate has used up the input; otherwise unread compressed bytes
        // would be overwritten.
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(stream.Read(in));
            z.next_in = in.data();
            if (z.avail_in == 0) ok = false;
        }
        // The whole output buffer can be reused on each pass, because what it held has already
        // been compared.
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
        std::span<const std::uint8_t> produced(out.data(), out.size() - z.avail_out);
        // The header may be spread over several passes. With a header of 4, a first pass giving 3
        // bytes drops all 3, and the next drops 1 and compares the rest.
        const std::size_t dropped = std::min(to_skip, produced.size());
        to_skip -= dropped;
        produced = produced.subspan(dropped);
        // Asking the bank for exactly as many bytes as were produced keeps both sides in step, and
        // a bank that ends too early shows as a short read.
        if (bank.Read({expected.data(), produced.size()}) != produced.size() ||
            std::memcmp(expected.data(), produced.data(), produced.size()) != 0)
            ok = false;
    }
    inflateEnd(&z);
    // Four things must hold: no mismatch so far, no input left in the buffer, none left in the
    // file, and no bank bytes that the stream failed to produce.
    return ok && z.avail_in == 0 && stream.Read(in) == 0 && bank.Read(expected) == 0;
}

// Splits at commas and drops empty parts: "1,,16" gives "1" and "16", and an empty text gives no
// parts.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) parts.push_back(text.substr(start, end - start));
        // Steps past the comma. After the last part this is one beyond the text size, which ends
        // the loop.
        start = end + 1;
    }
    return parts;
}

bool Executable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// Looks in three fixed places and not along PATH. Without a result the pigz rows are left out.
std::optional<std::string> FindPigz()
{
    for (const char* path : {"/usr/bin/pigz", "/usr/local/bin/pigz", "/bin/pigz"})
        if (Executable(path)) return std::string(path);
    return std::nullopt;
}

void Usage()
{
    std::puts(
        "usage: bankpack_bench [--sizes MiB,...] [--data random,pcm,mix,repeat]\n"
        "                      [--bankpack PATH] [--runs N] [--dir FOLDER] [--keep]\n"
        "  --sizes     bank sizes in MiB, 1 to 512 (default 1,16,64)\n"
        "  --data      data sets (default all four)\n"
        "  --bankpack  time this bankpack program on a bank pair instead of\n"
        "              DeflateStream called from the benchmark\n"
        "  --runs      run the methods N times in turn, keep each one's fastest (default 1)\n"
        "  --dir       where the synthetic banks go (default a fresh folder in /tmp)\n"
        "  --keep      leave the files there");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The benchmark starts itself again with these two modes, through RunChild, so that each
    // method gets a process of its own. They come before the option parsing, which does not know
    // them.
    if (args.size() == 3 && args[0] == "--run-ours") return RunOurs(args[1], args[2]);
    if (args.size() == 3 && args[0] == "--run-straightforward")
        return RunStraightforward(args[1], args[2]);

    std::vector<std::string> sizes = {"1", "16", "64"};
    std::vector<std::string> data = {"random", "pcm", "mix", "repeat"};
    std::string bankpack;
    std::string dir;
    bool keep = false;
    int runs = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that needs a value but stands last matches no branch, so it prints the usage
        // and returns 2.
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--sizes" && has_value)
            sizes = Split(args[++i]);
        else if (args[i] == "--data" && has_value)
            data = Split(args[++i]);
        else if (args[i] == "--bankpack" && has_value)
            bankpack = args[++i];
        else if (args[i] == "--dir" && has_value)
            dir = args[++i];
        else if (args[i] == "--keep")
            keep = true;
        else if (args[i] == "--runs" && has_value)
            runs = std::max(1, std::stoi(args[++i]));
        else {
            Usage();
            return args[i] == "--help" ? 0 : 2;
        }
    }
    if (!bankpack.empty()) {
        // Made absolute because the child changes to the bank folder before it starts the program,
        // where a relative path would no longer lead to it.
        bankpack = std::filesystem::absolute(bankpack).string();
        if (!Executable(bankpack)) {
            std::fprintf(stderr, "bankpack_bench: %s is not a program\n", bankpack.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        // mkdtemp writes the folder's real name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/bankpack_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    // Resolves the link to the path of the running binary, so the self-started modes work however
    // the benchmark was called.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::optional<std::string> pigz = FindPigz();
    // hardware_concurrency may return 0 when the count is unknown; pigz still needs at least one
    // thread.
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);

    // The temporary string behind c_str lives until the end of this whole statement, so printf can
    // still read it.
    std::printf("cores: %u; zlib %s; %s\n", cores, zlibVersion(),
                pigz ? ("pigz: " + *pigz + " -z -6 -p " + std::to_string(cores)).c_str()
                     : "pigz: not installed, its rows are skipped");
    std::printf("DeflateStream: the benchmark reads the bank, compresses, writes\n");
    if (!bankpack.empty())
        std::printf("bankpack: the program %s packing the bank pair\n", bankpack.c_str());
    std::printf("ours x is against %s\n\n", bankpack.empty() ? "DeflateStream" : "bankpack");
    std::printf("%-7s %5s  %-15s %8s %8s %9s %10s %9s %9s %9s\n", "data", "MiB", "method", "wall s",
                "CPU s", "peak MiB", "pkg bytes", "size vs1", "ours x", "mem/limit");

    for (const std::string& kind : data) {
        for (const std::string& size_text : sizes) {
            const std::size_t size = static_cast<std::size_t>(std::stoul(size_text)) * kMiB;
            // The file names are the same for each data set and size, so with --keep only the
            // files of the last combination remain.
            const std::string bank = dir + "/bench.fsb";
            MakeBank(kind, size, bank);

            // Each method: how to run it once, and whether its output holds
            // the bank (checked once, after the runs: outputs do not vary).
            struct Method {
                std::string name;
                // Both functions capture the paths of this loop pass by reference, so a Method
                // must not outlive the pass.
                std::function<Measure()> run;
                std::function<bool()> check;
            };
            std::vector<Method> methods;
            const std::string straight_out = dir + "/straight.z";
            // The order of these entries is relied on below: row 0 is the baseline for sizes, row
            // 1 is DeflateStream and row 2 is bankpack when it is timed. pigz comes last so that
            // its absence shifts no index.
            methods.push_back({"straightforward",
                               [&] {
                                   return RunChild(
                                       {self, "--run-straightforward", bank, straight_out}, "", "",
                                       straight_out);
                               },
                               [&] { return InflatesTo(straight_out, 0, bank); }});
            const std::string ours_out = dir + "/ours.z";
            methods.push_back(
                {"DeflateStream",
                 [&] {
                     return RunChild({self, "--run-ours", bank, ours_out}, "", "", ours_out);
                 },
                 [&] { return InflatesTo(ours_out, 0, bank); }});
            const std::string bsb = dir + "/bench.bsb";
            if (!bankpack.empty()) {
                // A bank pair: the bank, and a small event file beside it.
                MakeBank("random", 4096, dir + "/bench.fev");
                methods.push_back({"bankpack",
                                   [&] {
                                       // The child works inside dir and gets the bare file name,
                                       // while bsb is the path as the parent sees it.
                                       return RunChild({bankpack, "bench.fsb"}, "", dir, bsb);
                                   },
                                   // The bank stands behind a 4-byte length in its package.
                                   [&] { return InflatesTo(bsb, 4, bank); }});
            }
            const std::string pigz_out = dir + "/pigz.z";
            if (pigz) {
                methods.push_back({"pigz -z -6",
                                   [&] {
                                       // With -c pigz writes to standard output, which RunChild
                                       // sends to the file whose size is measured.
                                       return RunChild({*pigz, "-z", "-6", "-p",
                                                        std::to_string(cores), "-c", bank},
                                                       pigz_out, "", pigz_out);
                                   },
                                   [&] { return InflatesTo(pigz_out, 0, bank); }});
            }

            // Rounds take the methods in turn, so that other work on the
            // machine falls on all of them alike; each keeps its fastest run.
            std::vector<Measure> best(methods.size());
            for (int round = 0; round < runs; ++round) {
                for (std::size_t i = 0; i < methods.size(); ++i) {
                    const Measure m = methods[i].run();
                    // The first round sets the value, and after that a faster good run replaces
                    // it. A failure replaces it too and then stays: 2.0, 1.5 and 1.8 s keep 1.5,
                    // but 2.0, a failure and 1.8 keep the failure.
                    if (round == 0 || !m.ok || (best[i].ok && m.wall < best[i].wall)) best[i] = m;
                }
            }
            struct Row {
                std::string method;
                Measure m;
            };
            std::vector<Row> rows;
            for (std::size_t i = 0; i < methods.size(); ++i) {
                rows.push_back({methods[i].name, best[i]});
                // The check can only turn a good row into a failed one; it never clears a failure
                // from the run itself.
                if (!methods[i].check()) rows.back().m.ok = false;
            }

            // These references are taken after the last push_back, since a growing vector would
            // move its rows and leave them dangling.
            const Measure& one = rows[0].m;
            // The program itself when it is timed, else its compression alone.
            const Measure& ours = rows[bankpack.empty() ? 1 : 2].m;
            for (const Row& row : rows) {
                const Measure& m = row.m;
                // Positive means larger than the baseline: 1050 bytes against 1000 give +5 %. The
                // baseline's own row shows 0.
                const double size_delta =
                    100.0 * (static_cast<double>(m.size) - static_cast<double>(one.size)) /
                    static_cast<double>(one.size);
                // How many times faster ours is than this row's method.
                const double faster = m.wall / ours.wall;
                // The memory target: 1.15 times the package plus 64 MiB.
                const double limit = 1.15 * static_cast<double>(size) / kMiB + 64;
                std::printf("%-7s %5zu  %-15s %8.3f %8.3f %9.1f %10ju %+8.3f%% %8.2fx %9.2f%s\n",
                            kind.c_str(), size / kMiB, row.method.c_str(), m.wall, m.cpu,
                            m.peak_mib, m.size, size_delta, faster, m.peak_mib / limit,
                            m.ok ? "" : "  FAILED");
            }
            // Shows each finished group of rows at once, even when the output goes to a pipe or
            // file and is buffered.
            std::fflush(stdout);
        }
    }
    if (!keep) std::filesystem::remove_all(dir);
    // RUSAGE_SELF covers the benchmark process without its children, so this is the floor that a
    // forked child's peak may start from.
    struct rusage self_usage {};
    ::getrusage(RUSAGE_SELF, &self_usage);
    std::printf(
        "\nThe benchmark's own peak: %.1f MiB (a child may start with up to this on record).\n",
        static_cast<double>(self_usage.ru_maxrss) / 1024.0);
    std::puts(
        "size vs1: package size against the straightforward single zlib stream at level 6."
        "\nours x: wall time of the row's method divided by ours (ours is that many times faster)."
        "\nRows marked FAILED did not run or did not inflate to the bank."
        "\nmem/limit: peak memory against 1.15 x bank size + 64 MiB.");
    // Failed rows do not change the exit code; they show only in the table.
    return 0;
}

#pragma once

// Plain file helpers and the child-process runner that measures one method:
// each method runs in a process of its own, so that its wall time, CPU time
// and peak memory are its own.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Ends the benchmark with the system's reason.
[[noreturn]] void Die(const std::string& what);

Bytes ReadFile(const std::string& path);
void WriteAll(int fd, std::span<const std::uint8_t> bytes);
int CreateFile(const std::string& path);

// The parts of a comma-separated command-line value ("random,pcm").
std::vector<std::string> SplitList(const std::string& text);

// The first of `paths` that can be run, if any.
std::optional<std::string> FindProgram(std::initializer_list<const char*> paths);

struct Measure {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;
    std::uintmax_t size = 0;  // of the method's output file
    bool ok = false;
};

// The statistic both benchmarks show: the methods run in turn, once per
// round, so that other work on the machine falls on all of them alike, and a
// row is the median of a method's rounds by wall time (its peak memory the
// largest of any round; sound only when every round was).
inline constexpr int kDefaultRounds = 3;
Measure Median(const std::vector<Measure>& rounds);

// Runs `argv` in `cwd` (or here), its standard output to `stdout_path` (or
// /dev/null), and measures it; `output` is the file it must leave. With
// `one_processor`, its affinity allows the first processor it has alone.
Measure RunChild(const std::vector<std::string>& argv, const std::string& stdout_path,
                 const std::string& cwd, const std::string& output, bool one_processor = false);

}  // namespace bench

#pragma once

// Files and folders for the end-to-end tests: a fresh folder per test.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"

namespace bankpack::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries directly inside.
    std::set<std::string> Names() const;

private:
    std::filesystem::path path_;
};

// The names of the entries directly inside `folder`.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

// Locks that "another program" holds on files with flock, for as long as
// this object lives.
class HeldLocks {
public:
    HeldLocks() = default;
    ~HeldLocks();
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;

    // Takes the flock `operation` (LOCK_SH or LOCK_EX) on the file at `path`.
    ::testing::AssertionResult Take(const std::filesystem::path& path, int operation);
    // Holds the file at `path` open for writing, as an editor or a
    // downloader that takes no lock does.
    ::testing::AssertionResult OpenForWriting(const std::filesystem::path& path);
    // Has a process of its own hold a write lease on the file at `path`
    // (F_SETLEASE, F_WRLCK), as a program about to write it does: another
    // program's open is refused (with O_NONBLOCK) or waits until the lease
    // is given up, which that process does only at LetGoOfLeases (or when
    // the system's time for it runs out), whatever it is told.
    ::testing::AssertionResult TakeWriteLease(const std::filesystem::path& path);
    // The leases taken are given up, so that the files can be read again.
    void LetGoOfLeases();

private:
    std::vector<int> descriptors_;
    std::vector<pid_t> holders_;  // processes that hold a lease...
    std::vector<int> let_go_;     // ...until these are closed
};

// Attributes the system keeps a file or folder by whatever its rights
// (chattr): immutable, or append-only. Only root may set them, on a file
// system that keeps them; false where they could not be set.
enum class Attribute { Immutable, AppendOnly };
bool SetAttribute(const std::filesystem::path& path, Attribute attribute);
// Clears both, so that the file or folder can be removed again.
void ClearAttributes(const std::filesystem::path& path);

// Whether the file system of `folder` grants this process read leases
// (F_SETLEASE), by which a program sees others open a file for writing.
bool GrantsLeases(const std::filesystem::path& folder);

// A FIFO at `path` that hands `bytes` to whoever opens it for reading, as a
// source whose size nobody knows up front. The writing side never waits for
// ever: when nobody reads, or the reader leaves early, it gives up once the
// feeder is destroyed.
class FifoFeeder {
public:
    FifoFeeder(const std::filesystem::path& path, Bytes bytes);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    // Whether every byte went to a reader.
    bool delivered() const { return delivered_; }

private:
    void Feed(const std::filesystem::path& path, const Bytes& bytes);

    std::atomic<bool> stop_{false};
    std::atomic<bool> delivered_{false};
    std::thread thread_;
};

}  // namespace bankpack::test

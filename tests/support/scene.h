#pragma once

// What both failure tables build on: a folder of files for one run of a
// program, and what stands in the run's way, as data.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace bankpack::test {

// Users other than root, for the files of "someone else" and for runs of
// the program without root's rights.
inline constexpr unsigned kAnotherUser = 4242;
inline constexpr unsigned kThirdUser = 4343;

// What a file that takes a name during the run holds.
inline const Bytes kAppeared = TextBytes("a file that took the name during the run");
// What a file of the user's outside the run's folder holds.
inline const Bytes kElsewhere = TextBytes("a file of the user's that no run may touch");

// A fresh folder for a run, the locks "another program" holds on its files,
// and a folder elsewhere with a file of the user's in it ("kept"), for links
// that lead out of the run's folder. Each table's scene puts its own files
// in.
struct Scene {
    TempDir dir;
    TempDir elsewhere;
    HeldLocks locks;

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    std::string Full(const std::string& name) const { return (dir / name).string(); }
    // `text` with "{elsewhere}" standing for the folder elsewhere.
    std::string Expand(const std::string& text) const;

    // Files and folders given an attribute, cleared again at the end so
    // that they can be removed.
    std::vector<std::filesystem::path> attributed;
};

// What stands in the run's way. Every field left at its default adds
// nothing; files are named within the scene's folder.
struct Obstacle {
    std::vector<std::string> absent;      // files taken away before the run
    std::optional<Injection> inject;      // a system or zlib call of the program fails
    bool unnamed_files_refused = false;   // the file system cannot make files without a name
    bool leases_refused = false;          // no read lease is granted (another user's file)
    std::optional<long> file_size_limit;  // `ulimit -f`: writes fail part-way (EFBIG)
    Stream stdout_stream = Stream::Pipe;
    std::string locked;              // a file "another program" holds locked...
    int lock = 0;                    // ...with this flock operation
    std::string read_only;           // a file made read-only; root may not override it
    std::string read_only_for_root;  // a file made read-only; the program keeps root's rights
    bool read_only_folder = false;   // the folder made read-only; root may not override it
    std::string folder;              // a file that is a folder instead
    std::string fifo;                // a file that is a FIFO instead
    std::string link;                // a file that is a symbolic link...
    std::string link_target;         // ...to this ("{elsewhere}" expanded)...
    bool link_planted = false;       // ...made by another user in the folder, sticky and
                                     // open to all
    std::string planted_folder;      // a link to the folder elsewhere that another user
                                     // made in the folder, sticky and open to all
    std::string of_another_user;     // a file of another user in a sticky folder; the
                                     // program runs as a third user...
    bool open_to_all = false;        // ...the file writable by anyone
    bool runners_folder = false;     // ...the folder belonging to that third user
    bool not_sticky = false;         // ...the folder without the sticky bit
    std::string sparse;              // a file made sparse at...
    off_t sparse_size = 0;           // ...this size
    std::string hard_link;           // a file that is a hard link...
    std::string hard_link_target;    // ...of this one
    std::string open_for_writing;    // a file "another program" holds open for writing,
                                     // without a lock
    std::string write_leased;        // a file "another program" holds a write lease on
    bool needs_leases = false;       // only a file system that grants read leases sees it
    std::string unchangeable;        // a file made immutable or append-only ("." the folder)...
    Attribute attribute = Attribute::AppendOnly;  // ...this one; root may not override it
    std::string appears_read_only;  // a file that takes this name, read-only, while the
                                    // program is stopped at its injected kStopThere
    std::string appears_hard_link;  // a hard link of `appears_link_of` that takes this
    std::string appears_link_of;    // name (in place of any file there) while the program
                                    // is stopped at its injected kStopThere

    // The name a file takes mid-run, or empty.
    const std::string& appears() const
    {
        return appears_read_only.empty() ? appears_hard_link : appears_read_only;
    }
};

// Puts the obstacle in place in `scene` and says how to run the program;
// a failure when this process cannot, with the reason (the test skips).
// Every run gets a time limit, so that a run that waits for ever fails.
::testing::AssertionResult PutInPlace(const Obstacle& o, Scene& scene, RunOptions& options);

// Runs the program against the obstacle: where a file appears mid-run, the
// program is stopped at its injected call while it appears, then goes on.
RunResult RunAgainst(const Obstacle& o, Scene& scene, const RunOptions& options);

}  // namespace bankpack::test

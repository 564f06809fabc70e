/*
 * Turns the description of an obstacle into real files, modes, owners, locks and run options, then
 * runs the program against them. PutInPlace comes first and fills the options that RunAgainst is
 * to be given, and a failure it returns means the scene is only partly built. The scene must
 * outlive the run, because it holds the locks and the list of attributes to clear.
 */
#include "support/scene.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace bankpack::test {

Scene::Scene()
{
    WriteFile(elsewhere / "kept", kElsewhere);
}

// Runs before the members are destroyed, so the attributes go while the folders still exist; an
// immutable file could not be deleted.
Scene::~Scene()
{
    for (const auto& path : attributed) ClearAttributes(path);
}

// The search starts over after each replacement, so it ends only because the folder's path does
// not hold the key itself.
std::string Scene::Expand(const std::string& text) const
{
    const std::string key = "{elsewhere}";
    std::string expanded = text;
    for (std::size_t at; (at = expanded.find(key)) != std::string::npos;)
        expanded.replace(at, key.size(), elsewhere.path().string());
    return expanded;
}

::testing::AssertionResult PutInPlace(const Obstacle& o, Scene& scene, RunOptions& options)
{
    // This and the next five lines overwrite what the caller had set; `user` and
    // `drop_file_rights` change only for obstacles that need them.
    options.time_limit_seconds = 20;
    options.inject = o.inject;
    options.refuse_unnamed_files = o.unnamed_files_refused;
    options.refuse_leases = o.leases_refused;
    options.file_size_limit = o.file_size_limit;
    options.stdout_stream = o.stdout_stream;
    // Root would write a read-only file or folder all the same: the program
    // runs without that power. Another user never had it.
    if (!o.read_only.empty() || o.read_only_folder) options.drop_file_rights = CanDropFileRights();
    // Asked before anything in the scene is changed.
    if ((!o.read_only_for_root.empty() || !o.of_another_user.empty()) && geteuid() != 0)
        return ::testing::AssertionFailure() << "only root has every right, and other users' files";
    for (const std::string& name : o.absent) std::filesystem::remove(scene.dir / name);
    if (!o.locked.empty()) {
        EXPECT_TRUE(scene.locks.Take(scene.dir / o.locked, o.lock));
    }
    if (!o.read_only.empty()) chmod(scene.Full(o.read_only).c_str(), 0444);
    if (!o.read_only_for_root.empty()) chmod(scene.Full(o.read_only_for_root).c_str(), 0444);
    // After the removals above, which need write permission on the folder unless root makes them.
    if (o.read_only_folder) chmod(scene.dir.path().c_str(), 0555);
    if ((o.needs_leases || !o.open_for_writing.empty()) && !GrantsLeases(scene.dir.path()))
        return ::testing::AssertionFailure()
               << "the file system grants no read leases: a writer cannot be seen";
    // The names must be free: mkfifo and both kinds of link fail on one that is taken.
    for (const std::string& name : {o.folder, o.fifo, o.link, o.hard_link})
        if (!name.empty()) std::filesystem::remove(scene.dir / name);
    if (!o.folder.empty()) std::filesystem::create_directory(scene.dir / o.folder);
    if (!o.fifo.empty()) mkfifo(scene.Full(o.fifo).c_str(), 0666);
    if (!o.link.empty())
        std::filesystem::create_symlink(scene.Expand(o.link_target), scene.dir / o.link);
    // Unlike the symbolic link, which may dangle, this needs its target to exist already.
    if (!o.hard_link.empty())
        std::filesystem::create_hard_link(scene.dir / o.hard_link_target, scene.dir / o.hard_link);
    if (!o.open_for_writing.empty()) {
        EXPECT_TRUE(scene.locks.OpenForWriting(scene.dir / o.open_for_writing));
    }
    if (!o.planted_folder.empty()) {
        std::filesystem::create_directory_symlink(scene.elsewhere.path(),
                                                  scene.dir / o.planted_folder);
        // Sticky and open to all, like /tmp: with protected_symlinks on, Linux follows a link
        // there only if it belongs to the follower or to the folder's owner.
        chmod(scene.dir.path().c_str(), 01777);
        if (lchown(scene.Full(o.planted_folder).c_str(), kAnotherUser, kAnotherUser) != 0)
            return ::testing::AssertionFailure() << "only root may give a link to another user";
    }
    if (o.link_planted) {
        chmod(scene.dir.path().c_str(), 01777);
        if (lchown(scene.Full(o.link).c_str(), kAnotherUser, kAnotherUser) != 0)
            return ::testing::AssertionFailure() << "only root may give a link to another user";
    }
    if (!o.write_leased.empty()) {
        if (!GrantsLeases(scene.dir.path()))
            return ::testing::AssertionFailure() << "the file system grants no leases";
        EXPECT_TRUE(scene.locks.TakeWriteLease(scene.dir / o.write_leased));
    }
    if (!o.of_another_user.empty()) {
        // With the sticky bit, only root and the owners of the file or the folder may rename or
        // delete it; with 0777 anyone may.
        chmod(scene.dir.path().c_str(), o.not_sticky ? 0777 : 01777);
        if (chown(scene.Full(o.of_another_user).c_str(), kAnotherUser, kAnotherUser) != 0)
            return ::testing::AssertionFailure() << "cannot give the file to another user";
        if (o.open_to_all) chmod(scene.Full(o.of_another_user).c_str(), 0666);
        if (o.runners_folder && chown(scene.dir.path().c_str(), kThirdUser, kThirdUser) != 0)
            return ::testing::AssertionFailure() << "cannot give the folder to another user";
        // Only the program changes user; the test stays root for the steps below.
        options.user = kThirdUser;
    }
    // After the steps that set modes and owners, which an immutable file refuses even to root.
    if (!o.unchangeable.empty()) {
        const auto path = o.unchangeable == "." ? scene.dir.path() : scene.dir / o.unchangeable;
        if (!SetAttribute(path, o.attribute))
            return ::testing::AssertionFailure()
                   << "cannot make " << o.unchangeable
                   << " immutable or append-only (root, on a file system that keeps that)";
        scene.attributed.push_back(path);
    }
    // Growing a file this way writes no data: the added part is a hole that reads as zeros.
    if (!o.sparse.empty() && truncate(scene.Full(o.sparse).c_str(), o.sparse_size) != 0)
        return ::testing::AssertionFailure() << "cannot make " << o.sparse << " sparse";
    return ::testing::AssertionSuccess();
}

RunResult RunAgainst(const Obstacle& o, Scene& scene, const RunOptions& options)
{
    if (o.appears().empty()) return RunTool(options);
    Child child = Start(options);
    // The injection in `options` must be one that stops the program, or it runs to its end and the
    // test fails here.
    if (!WaitUntilStopped(child)) {
        ADD_FAILURE() << "the program ended before a file could take the name";
        return Finish(child);
    }
    if (!o.appears_read_only.empty()) {
        // A file of its own, not the earlier one written over.
        std::filesystem::remove(scene.dir / o.appears_read_only);
        WriteFile(scene.dir / o.appears_read_only, kAppeared);
        chmod(scene.Full(o.appears_read_only).c_str(), 0444);
    }
    if (!o.appears_hard_link.empty()) {
        std::filesystem::remove(scene.dir / o.appears_hard_link);
        std::filesystem::create_hard_link(scene.dir / o.appears_link_of,
                                          scene.dir / o.appears_hard_link);
    }
    // The held call now goes ahead and meets the changed names. Finish must come after this, as a
    // stopped program keeps its pipes open, and it counts the time limit afresh.
    kill(child.pid, SIGCONT);
    return Finish(child);
}

}  // namespace bankpack::test

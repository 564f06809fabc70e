#include "support/scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace bankpack::test {

::testing::AssertionResult PutInPlace(const Obstacle& o, Scene& scene, RunOptions& options)
{
    options.inject = o.inject;
    options.refuse_unnamed_files = o.unnamed_files_refused;
    options.file_size_limit = o.file_size_limit;
    options.stdout_stream = o.stdout_stream;
    if (!o.read_only.empty() || o.read_only_folder) {
        if (!CanDropFileRights())
            return ::testing::AssertionFailure()
                   << "only root can take the power to ignore file modes from the program";
        options.drop_file_rights = true;
    }
    if ((!o.read_only_for_root.empty() || !o.of_another_user.empty()) && geteuid() != 0)
        return ::testing::AssertionFailure() << "only root has every right, and other users' files";
    for (const std::string& name : o.absent) std::filesystem::remove(scene.dir / name);
    if (!o.locked.empty()) {
        EXPECT_TRUE(scene.locks.Take(scene.dir / o.locked, o.lock));
    }
    if (!o.read_only.empty()) chmod(scene.Full(o.read_only).c_str(), 0444);
    if (!o.read_only_for_root.empty()) chmod(scene.Full(o.read_only_for_root).c_str(), 0444);
    if (o.read_only_folder) chmod(scene.dir.path().c_str(), 0555);
    for (const std::string& name : {o.folder, o.fifo, o.link})
        if (!name.empty()) std::filesystem::remove(scene.dir / name);
    if (!o.folder.empty()) std::filesystem::create_directory(scene.dir / o.folder);
    if (!o.fifo.empty()) mkfifo(scene.Full(o.fifo).c_str(), 0666);
    if (!o.link.empty()) std::filesystem::create_symlink(o.link_target, scene.dir / o.link);
    if (o.link_planted) {
        chmod(scene.dir.path().c_str(), 01777);
        if (lchown(scene.Full(o.link).c_str(), kAnotherUser, kAnotherUser) != 0)
            return ::testing::AssertionFailure() << "only root may give a link to another user";
    }
    if (!o.of_another_user.empty()) {
        chmod(scene.dir.path().c_str(), 01777);
        if (chown(scene.Full(o.of_another_user).c_str(), kAnotherUser, kAnotherUser) != 0)
            return ::testing::AssertionFailure() << "cannot give the file to another user";
        options.user = kThirdUser;
    }
    if (!o.sparse.empty() && truncate(scene.Full(o.sparse).c_str(), o.sparse_size) != 0)
        return ::testing::AssertionFailure() << "cannot make " << o.sparse << " sparse";
    return ::testing::AssertionSuccess();
}

}  // namespace bankpack::test

/*
 * Runs work in a forked process and reduces its wait status to one of three ends. The child
 * installs its rename hook, runs the work and leaves with status 0 or 1. The parent holds the pid
 * until ended() has reaped the child and stored the result in end_; from then on kill() and the
 * destructor do nothing and ended() repeats the stored result.
 */
#include "e2e/support/StoreChildRun.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace sonvale::testing {

namespace fs = std::filesystem;

namespace {

// The child's side: it never returns, so no test code or destructor of the parent's runs twice.
[[noreturn]] void runAsChild(const std::function<void()> &work, const FolderSetAside::FolderRename &rename,
                             std::optional<int> killBeforeRename) {
    // Copies of the hook share this one count, and the lambda can raise it without being mutable.
    auto renames = std::make_shared<int>(0);
    FolderSetAside::renameFoldersWith(
        [rename, killBeforeRename, renames](const fs::path &from, const fs::path &to, std::error_code &error) {
            // With a value of 2, the first rename raises the count to 1 and goes ahead; the second
            // raises it to 2 and the process dies with the folder still in its old place.
            if (killBeforeRename && ++*renames == *killBeforeRename)
                ::kill(::getpid(), SIGKILL);
            if (rename)
                rename(from, to, error);
            else
                fs::rename(from, to, error);
        });
    int status = 0;
    try {
        work();
    } catch (const std::exception &failure) {
        std::cerr << "child run failed: " << failure.what() << std::endl;
        status = 1;
    } catch (...) {
        std::cerr << "child run failed" << std::endl;
        status = 1;
    }
    ::_exit(status);
}

} // namespace

const char *describe(ChildEnd end) {
    switch (end) {
    case ChildEnd::succeeded:
        return "succeeded";
    case ChildEnd::failed:
        return "failed";
    case ChildEnd::killed:
        return "killed";
    }
    return "?";
}

StoreChild::StoreChild(const std::function<void()> &work, const FolderSetAside::FolderRename &rename,
                       std::optional<int> killBeforeRename) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::cout.flush();
    std::cerr.flush();
    pid_ = ::fork();
    if (pid_ == 0)
        runAsChild(work, rename, killBeforeRename);
    // Without a child the end is settled at once, which also keeps kill() from signalling pid -1,
    // an address for every process this one may signal.
    if (pid_ < 0)
        end_ = ChildEnd::failed;
}

StoreChild::~StoreChild() {
    if (end_)
        return;
    kill();
    ended();
}

void StoreChild::kill() noexcept {
    // Once the child is reaped its pid may belong to another process, so it is signalled only
    // while end_ is empty.
    if (!end_)
        ::kill(pid_, SIGKILL);
}

ChildEnd StoreChild::ended() {
    if (end_)
        return *end_;
    int status = 0;
    // A signal handled in this process can interrupt the wait with EINTR; the child is then still
    // to be reaped, so the wait starts over.
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return *(end_ = ChildEnd::failed);
    }
    // Only SIGKILL counts as killed; a crash such as SIGSEGV is a failure.
    if (WIFSIGNALED(status))
        end_ = WTERMSIG(status) == SIGKILL ? ChildEnd::killed : ChildEnd::failed;
    else
        end_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::succeeded : ChildEnd::failed;
    return *end_;
}

ChildEnd runInChild(const std::function<void()> &work, const FolderSetAside::FolderRename &rename,
                    std::optional<int> killBeforeRename) {
    return StoreChild(work, rename, killBeforeRename).ended();
}

ChildEnd runKilledWhen(const std::function<bool()> &moment, const std::function<void()> &work,
                       const FolderSetAside::FolderRename &rename) {
    StoreChild child(work, rename);
    const bool reached = moment();
    child.kill();
    // A child that finished before the kill keeps its exit status until it is reaped, so the end
    // can still be succeeded or failed here.
    const ChildEnd end = child.ended();
    return reached ? end : ChildEnd::failed;
}

} // namespace sonvale::testing

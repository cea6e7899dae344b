/*
 * Does the updater's file work over POSIX and hands failures of the changing calls back as errno
 * values. A move is first tried as a rename; only EXDEV sends it to copyAcross, which fills a part
 * file beside the target, renames it into place and leaves the unlinking of the source to the
 * move. Regular files and symbolic links are copied in different ways but share that part file and
 * its cleanup.
 */
#include "FileOps.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Mivu {
namespace Maintain {

namespace {

// EIO stands in for an errno of 0, because callers take 0 as success.
int lastError() { return errno != 0 ? errno : EIO; }

int copyData(int in, int out) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        // write may take fewer bytes than offered: if 40000 of 65536 go out, the next call starts
        // at buffer + 40000 with 25536 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return lastError();
            }
            done += w;
        }
    }
}

int copyRegular(const std::string& source, const struct stat& st, const std::string& part) {
    // O_NOFOLLOW makes the open fail if a symbolic link has replaced the file since the caller's
    // lstat.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return lastError();
    // Mode 0600 keeps the unfinished copy closed to other users until fchmod gives it the source's
    // mode.
    int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int err = lastError();
        ::close(in);
        return err;
    }
    int err = copyData(in, out);
    // The mode is set explicitly: the umask must not strip the execute bit.
    if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0)
        err = lastError();
    // The times are set after the last write, which would change them again. A failure here is
    // ignored and the copy still counts.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (err == 0)
        ::futimens(out, times);
    if (err == 0 && ::fsync(out) != 0)
        err = lastError();
    if (::close(out) != 0 && err == 0)
        err = lastError();
    ::close(in);
    return err;
}

int copyLink(const std::string& source, const struct stat& st, const std::string& part) {
    // The extra byte reveals a cut-off text: for a link of 10 characters the buffer holds 11, so a
    // result of 11 means the link has grown. A reported size of 0 falls back to 255.
    std::string text(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(source.c_str(), &text[0], text.size());
    if (n < 0)
        return lastError();
    if (size_t(n) >= text.size())
        return ENAMETOOLONG; // the link changed while being read
    text.resize(size_t(n));
    return ::symlink(text.c_str(), part.c_str()) == 0 ? 0 : lastError();
}

} // namespace

const char* const kPartFilePrefix = ".mvpart-";

bool isPartFile(const std::string& name) { return name.rfind(kPartFilePrefix, 0) == 0; }

int copyAcross(const std::string& source, const std::string& target) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0)
        return lastError();
    std::string::size_type slash = target.rfind('/');
    // For process 42, "/opt/Mivu/app" gives "/opt/Mivu/.mvpart-42-app". Staying in the target's
    // folder keeps the final rename within one file system.
    std::string part = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + kPartFilePrefix +
                       std::to_string(::getpid()) + "-" +
                       (slash == std::string::npos ? target : target.substr(slash + 1));
    ::unlink(part.c_str()); // a leftover of an earlier, interrupted copy
    int err;
    if (S_ISREG(st.st_mode))
        err = copyRegular(source, st, part);
    else if (S_ISLNK(st.st_mode))
        err = copyLink(source, st, part);
    else
        err = EXDEV; // devices, pipes and sockets are not carried across
    if (err == 0 && ::rename(part.c_str(), target.c_str()) != 0)
        err = lastError();
    if (err != 0)
        ::unlink(part.c_str());
    return err;
}

FileOps::Kind SystemFileOps::kind(const std::string& path, bool follow) {
    struct stat st;
    // A link whose target is gone is Missing when followed and a File when not.
    int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

int SystemFileOps::makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : lastError();
}

int SystemFileOps::removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : lastError();
}

int SystemFileOps::removeFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? 0 : lastError();
}

int SystemFileOps::move(const std::string& source, const std::string& target) {
    if (::rename(source.c_str(), target.c_str()) == 0)
        return 0;
    // Other errors go back at once, so the caller's retry rule decides about them.
    if (errno != EXDEV)
        return lastError();
    int err = copyAcross(source, target);
    if (err != 0)
        return err;
    // Like a copying move elsewhere: once the copy is in place the move has
    // succeeded, even if the source cannot be removed.
    ::unlink(source.c_str());
    return 0;
}

bool SystemFileOps::list(const std::string& folder, std::vector<Entry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = d->d_type == DT_DIR;
        // Some file systems do not report entry types. lstat then decides, without following
        // links, and an entry it cannot read is listed as a non-folder.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({name, isFolder});
    }
    ::closedir(dir);
    return true;
}

} // namespace Maintain
} // namespace Mivu

#include "filter/inplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the names of the new files start with after ".NAME.": all three
// programs', so that one program's run removes another's leftovers.
constexpr char kTempStem[] = "convertBig5";

// Whether rest, what follows ".NAME." in a folder's entry, is a new file's:
// the stem, a program's letters after it (UAO, HKSCS), '-' and the six
// characters of mkstemp.
bool isTempTail(const char* rest) {
    const std::size_t stem = sizeof kTempStem - 1;
    if (std::strncmp(rest, kTempStem, stem) != 0) {
        return false;
    }
    const char* p = rest + stem;
    while (*p >= 'A' && *p <= 'Z') {
        ++p;
    }
    return *p == '-' && std::strlen(p + 1) == 6;
}

// a, b and c one after another, malloc'd (null: no memory).
char* joined(const char* a, const char* b, const char* c) {
    const std::size_t n = std::strlen(a) + std::strlen(b) + std::strlen(c) + 1;
    char* const s = static_cast<char*>(std::malloc(n));
    if (s != nullptr) {
        (void)std::snprintf(s, n, "%s%s%s", a, b, c);
    }
    return s;
}

// The folder that removeStaleTemps read last and the leftovers found in it
// (entries set to null once removed).
struct StaleList {
    char* folder;
    char** names;
    std::size_t count;
};
StaleList stale = {nullptr, nullptr, 0};

void readStale(const char* folder) {
    for (std::size_t k = 0; k < stale.count; ++k) {
        std::free(stale.names[k]);
    }
    std::free(stale.names);
    std::free(stale.folder);
    stale = {strdup(folder), nullptr, 0};
    DIR* const d = ::opendir(folder);
    if (d == nullptr) {
        return;
    }
    std::size_t room = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* const dot = e->d_name[0] == '.' ? std::strrchr(e->d_name, '.') : nullptr;
        // ".NAME.convertBig5-XXXXXX": the last dot is the one before the stem.
        if (dot == nullptr || dot == e->d_name || !isTempTail(dot + 1)) {
            continue;
        }
        if (stale.count == room) {
            room = room == 0 ? 8 : room * 2;
            void* const more = std::realloc(static_cast<void*>(stale.names), room * sizeof(char*));
            if (more == nullptr) {
                break;
            }
            stale.names = static_cast<char**>(more);
        }
        stale.names[stale.count] = strdup(e->d_name);
        if (stale.names[stale.count] != nullptr) {
            ++stale.count;
        }
    }
    ::closedir(d);
}

}  // namespace

int findInPlaceFile(const char* name, InPlaceFile& f, const char* suffix, const char** refusal) {
    *refusal = nullptr;
    f = {};
    struct stat link;
    if (::lstat(name, &link) != 0) {
        return errno;
    }
    f.path = S_ISLNK(link.st_mode) ? ::realpath(name, nullptr) : strdup(name);
    if (f.path == nullptr) {
        return errno;
    }
    f.st = link;
    if (S_ISLNK(link.st_mode) && ::stat(f.path, &f.st) != 0) {
        const int error = errno;
        std::free(f.path);
        f = {};
        return error;
    }
    char* const slash = std::strrchr(f.path, '/');
    f.base = slash == nullptr ? f.path : slash + 1;
    f.folder = slash == nullptr  ? strdup(".")
               : slash == f.path ? strdup("/")
                                 : strndup(f.path, static_cast<std::size_t>(slash - f.path));
    if (f.folder == nullptr) {
        std::free(f.path);
        f = {};
        return ENOMEM;
    }
    if (!S_ISREG(f.st.st_mode)) {
        *refusal = "not a regular file";
    } else if (f.st.st_nlink > 1) {
        // The one other name may be the copy of the old text that a run
        // stopped after making it left.
        struct stat kept;
        char* const old = suffix != nullptr ? joined(f.path, suffix, "") : nullptr;
        const bool ownCopy = f.st.st_nlink == 2 && old != nullptr && ::lstat(old, &kept) == 0 &&
                             kept.st_dev == f.st.st_dev && kept.st_ino == f.st.st_ino;
        std::free(old);
        if (!ownCopy) {
            *refusal = "it has other names (hard links), which would keep the old text";
        }
    }
    return 0;
}

void removeStaleTemps(const InPlaceFile& f) {
    if (stale.folder == nullptr || std::strcmp(stale.folder, f.folder) != 0) {
        readStale(f.folder);
    }
    const std::size_t n = std::strlen(f.base);
    for (std::size_t k = 0; k < stale.count; ++k) {
        char* const s = stale.names[k];
        if (s != nullptr && std::strncmp(s + 1, f.base, n) == 0 && s[n + 1] == '.' &&
            isTempTail(s + n + 2)) {
            char* const path = joined(f.folder, "/", s);
            if (path != nullptr) {
                (void)::unlink(path);
                std::free(path);
            }
            std::free(s);
            stale.names[k] = nullptr;
        }
    }
}

int createInPlaceTemp(InPlaceFile& f, const char* program) {
    char* const dotted = joined("/.", f.base, ".");
    char* const tail = dotted != nullptr ? joined(dotted, program, "-XXXXXX") : nullptr;
    std::free(dotted);
    f.temp = tail != nullptr ? joined(f.folder, tail, "") : nullptr;
    std::free(tail);
    if (f.temp == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = ::mkostemp(f.temp, O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::free(f.temp);
        f.temp = nullptr;
        errno = error;
        return -1;
    }
    // The owner first: changing it may clear the set-user-ID bits, which the
    // mode then sets again. Only root may give a file away; others keep theirs.
    if ((::fchown(fd, f.st.st_uid, f.st.st_gid) != 0 && errno != EPERM) ||
        ::fchmod(fd, f.st.st_mode & 07777) != 0) {
        const int error = errno;
        abandonInPlace(f, fd);
        errno = error;
        return -1;
    }
    return fd;
}

int renameInPlace(InPlaceFile& f, const char* suffix, const char** what) {
    if (suffix != nullptr) {
        char* const old = joined(f.path, suffix, "");
        int rc = old == nullptr ? -1 : ::link(f.path, old);
        if (rc != 0 && errno == EEXIST) {
            struct stat kept;
            if (::lstat(old, &kept) == 0 && kept.st_dev == f.st.st_dev &&
                kept.st_ino == f.st.st_ino) {
                rc = 0;  // kept already, by a run stopped before its rename
            } else if (::unlink(old) == 0) {
                rc = ::link(f.path, old);
            }
        }
        const int error = old == nullptr ? ENOMEM : errno;
        std::free(old);
        if (rc != 0) {
            *what = "cannot keep the old text";
            abandonInPlace(f, -1);
            return error;
        }
    }
    if (::rename(f.temp, f.path) != 0) {
        *what = "cannot rename the new file over it";
        const int error = errno;
        abandonInPlace(f, -1);
        return error;
    }
    return 0;
}

namespace {

// Runs sync (fsync or syncfs) on folder. Returns 0 or an errno.
int onFolder(const char* folder, int (*sync)(int)) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = sync(fd) == 0 ? 0 : errno;
    (void)::close(fd);
    return error;
}

}  // namespace

int syncFolder(const char* folder) { return onFolder(folder, ::fsync); }

int syncFileSystem(const char* folder) { return onFolder(folder, ::syncfs); }

void abandonInPlace(InPlaceFile& f, int fd) {
    if (fd >= 0) {
        (void)::close(fd);
    }
    if (f.temp != nullptr) {
        (void)::unlink(f.temp);
    }
}

void freeInPlaceFile(InPlaceFile& f) {
    std::free(f.path);
    std::free(f.folder);
    std::free(f.temp);
    f = {};
}

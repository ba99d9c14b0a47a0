// A file converted in place (-i): the conversion is written into a new file
// in the file's own folder, ".NAME.PROGRAM-XXXXXX", which is synced and
// renamed over the file only when the conversion is exact, so that a run
// stopped at any point leaves the file either its old text or its new one.
// A later run over the file removes what such a stop left.
#ifndef CONVERTBIG5_FILTER_INPLACE_H
#define CONVERTBIG5_FILTER_INPLACE_H

#include <sys/stat.h>

// The file a name given to -i stands for: path is the name, or the target of a
// symlink; folder and base split it; st is its status; temp is the new file's
// name once it is made. The strings are malloc'd (base points into path).
struct InPlaceFile {
    char* path;
    char* folder;
    const char* base;
    char* temp;
    struct stat st;
};

// Finds the file that name stands for (a symlink's target), into f. suffix,
// when not null, is the one --in-place=SUFFIX keeps the old text under.
// Returns 0, with *refusal null or set when the file is not to be converted
// (not a regular file, other hard links than name + suffix); or an errno
// (then f holds nothing to free).
int findInPlaceFile(const char* name, InPlaceFile& f, const char* suffix, const char** refusal);

// Removes what a run stopped before its rename left for f in f's folder:
// ".NAME.convertBig5-XXXXXX" (or the other programs' names). Each folder is
// read once while the names of the run stay in it (the last folder is kept),
// so a tree of many files costs one read of each folder. Not thread-safe: one
// thread calls it, in the order of the files.
void removeStaleTemps(const InPlaceFile& f);

// Makes f's new file, with f's permission bits and, where this process may
// set them, its owner and group, program naming it. Returns its descriptor,
// or -1 with errno set.
int createInPlaceTemp(InPlaceFile& f, const char* program);

// Keeps the old text as path + suffix (suffix not null: a hard link, made
// before the rename, so that there is never a moment with neither) and
// renames f's new file, written and synced, over f. Returns 0, or an errno
// with *what set to the step that failed; the new file is then removed.
int renameInPlace(InPlaceFile& f, const char* suffix, const char** what);

// Syncs folder (after renames in it). Returns 0 or an errno.
int syncFolder(const char* folder);

// Syncs the whole file system that folder is on (syncfs): all the new files
// written on it so far at once, which costs about what one fsync costs.
// Returns 0 or an errno.
int syncFileSystem(const char* folder);

// Closes fd and removes f's new file: f stays as it was.
void abandonInPlace(InPlaceFile& f, int fd);

// Frees the strings of f.
void freeInPlaceFile(InPlaceFile& f);

#endif

// SPDX-License-Identifier: MIT
// Fixture trees for the tests: written as text, one entry a line, made
// below a directory, and read back in the same notation, so that a case
// states the tree it starts from and the tree it expects in a few lines.
//
// An entry, parents before their members:
//   "f = text"        regular file; the text runs to the end of the line,
//                     "\n" in it stands for a newline, '' for no bytes
//   "f => g"          hard link to the earlier entry g
//   "d/"              directory
//   "l -> target"     symbolic link
//   "p |"             fifo
//   "s socket"        socket
//   "c char 1,3"      character device (major, minor)
// followed by any of " mode 0NNN", " owner U:G", " mtime SECONDS", read
// from the end of the line. Without them a file has mode 0644, a directory
// 0755, the owner is the one the tree is made for, and the times are those
// of the creation.
//
// A tree read back is written the same way, sorted by name, with only the
// attributes that differ from those defaults (the times only on request),
// " links#N" on files that share an inode (N counts the inodes in order),
// and of a file of more than 64 bytes only its size, "[N bytes]"; bytes
// that are not printable show as "\xHH", and "PATH ?" stands for an entry
// of no other kind.
//
// A listing with identities, for telling a tree left exactly as it was
// from one made again alike, ends each line with " inode N links N" (the
// link count), and a file's with " mtime SECONDS.NANOSECONDS" in place of
// the whole seconds; a file of more than 64 bytes shows a digest of its
// content after its size, "[N bytes 0123456789abcdef]". Directory and fifo
// times stay out even then: entries made and removed, or a test feeding a
// fifo, change them. Such a listing is for comparing, not for make_tree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// Makes the entries below the existing directory root, root itself and
// each entry owned by uid:gid unless it names its owner. The directories
// in tmpfs_at (paths as the entries give them) are mount points of a fresh
// tmpfs each, for a caller in a private mount namespace. The result is
// empty on success, else what failed.
std::string make_tree(const std::string& root,
                      const std::vector<std::string>& entries, uid_t uid,
                      gid_t gid, const std::vector<std::string>& tmpfs_at = {});

// What a listing shows beyond kinds, contents, modes and owners.
struct listing {
  bool times = false;       // " mtime SECONDS" of every entry but links
  bool identities = false;  // inodes, link counts, file times, digests
};

// The tree below root, one line an entry, each ending in a newline; the
// owner uid:gid is the one left unsaid. An entry that the caller may not
// read, or a directory it may not list, is read with the owner's
// permission bits lent for the moment where the caller can change them; a
// directory that stays closed ends its line with " [unlisted]". Files are
// read leaving their access times alone where the caller may: a listing
// taken before a run must not change what the run looks at.
std::string list_tree(const std::string& root, uid_t uid, gid_t gid,
                      listing what = {});

// An entry line as a listing shows that entry: the attributes in their
// order, defaults left out, long text as its size. Not for hard links
// ("=>"), whose listing depends on the tree.
std::string listed_entry(const std::string& entry);
// The path that an entry line is about, without the slash of a directory.
std::string entry_path(const std::string& entry);
// The listing of a tree made of these entries (none of them a hard link).
std::string listing_of(const std::vector<std::string>& entries);

// Each entry below root and its status, sorted by path, with directories
// and files unlocked for the moment as list_tree does.
struct tree_entry {
  std::string path;  // relative to root
  struct stat status;
  bool unlisted = false;  // a directory whose members could not be read
};
std::vector<tree_entry> tree_entries(const std::string& root);

// Bytes as a listing shows them: printable ones as they are, a newline as
// "\n", the others as "\xHH".
std::string escaped(const std::string& bytes);

}  // namespace harness

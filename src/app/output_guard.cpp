/*
 * Remembers files and directories by device and inode, and refuses an output that would land on
 * one of them. The protect and record calls store entries through add, the checks search them
 * through find, and both look the path up at the moment of the call. A path must therefore exist
 * when it is recorded, and begin_input has to come before the record calls, whose entries keep
 * that input's name for the refusal.
 */
#include "app/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace tavrel {

namespace {

/// The file that `path` names, links followed (for "-", the file standard output is); false when
/// there is none (yet).
bool identify(const std::string& path, struct stat& info) {
  if (path == "-") return ::fstat(STDOUT_FILENO, &info) == 0;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

const OutputGuard::Entry* OutputGuard::find(const std::vector<Entry>& entries, const std::string& path) {
  if (entries.empty()) return nullptr;
  struct stat info {};
  if (!identify(path, info)) return nullptr;  // nothing there: nothing to replace
  for (const Entry& entry : entries) {
    // Inode numbers are unique only within one device, so both must match.
    if (entry.device == info.st_dev && entry.inode == info.st_ino) return &entry;
  }
  return nullptr;
}

void OutputGuard::add(std::vector<Entry>& entries, const std::string& path, bool regular_only) {
  struct stat info {};
  if (!identify(path, info)) return;
  if (regular_only && !S_ISREG(info.st_mode)) return;
  // The first entry stays, so a refusal names the input that was current then.
  if (find(entries, path) != nullptr) return;
  entries.push_back({info.st_dev, info.st_ino, current_input_});
}

void OutputGuard::protect_database(const std::string& path) { add(database_, path, true); }

void OutputGuard::protect_input(const std::string& path) { add(inputs_, path, true); }

void OutputGuard::check_file(const std::string& path) const {
  if (find(database_, path) != nullptr) {
    throw std::runtime_error(path + " is the database of this run; not overwritten");
  }
  if (find(inputs_, path) != nullptr)
    throw std::runtime_error(path + " is an input of this run; not overwritten");
  if (const Entry* earlier = find(written_files_, path)) {
    throw std::runtime_error(path + " was written for " + earlier->input +
                             " earlier in this run; not overwritten");
  }
}

// Has to search the same three lists as check_file, or the two would disagree.
bool OutputGuard::protects(const std::string& path) const {
  return find(database_, path) != nullptr || find(inputs_, path) != nullptr ||
         find(written_files_, path) != nullptr;
}

// Only regular files: /dev/null or a terminal takes one table after another and loses nothing.
void OutputGuard::record_file(const std::string& path) { add(written_files_, path, true); }

void OutputGuard::check_directory(const std::string& path) const {
  if (const Entry* earlier = find(written_directories_, path)) {
    throw std::runtime_error(path + " holds the tables of " + earlier->input +
                             " from earlier in this run; not overwritten");
  }
}

// Passing true would make add drop the directory, and check_directory would never refuse.
void OutputGuard::record_directory(const std::string& path) { add(written_directories_, path, false); }

}  // namespace tavrel

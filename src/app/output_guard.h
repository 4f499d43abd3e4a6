#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrel {

/// Keeps one run from destroying what it was given or what it made: no output may replace the
/// database or an input of the run, and no output that the run has written (a file, or a directory
/// of per-message tables) is written again for a later input. Files are told apart by device and
/// inode, so another spelling of a path, a hard link or a symbolic link is the same file.
class OutputGuard {
 public:
  /// The database at `path` must not be written over.
  void protect_database(const std::string& path);
  /// The input at `path` must not be written over. Only regular files are guarded: writing to a
  /// terminal or a pipe that is also read from loses nothing.
  void protect_input(const std::string& path);

  /// The input whose conversion writes next, as the user typed it; later refusals name it.
  void begin_input(const std::string& input) { current_input_ = input; }

  /// Throws std::runtime_error when writing the file `path` would replace the database, an input,
  /// or a file this run has written.
  void check_file(const std::string& path) const;
  /// Whether check_file(`path`) would refuse it.
  bool protects(const std::string& path) const;
  /// Records that the file `path` now holds the current input's table.
  void record_file(const std::string& path);

  /// Throws std::runtime_error when the directory `path` already holds the per-message tables of an
  /// earlier input of this run.
  void check_directory(const std::string& path) const;
  /// Records that the directory `path` holds the current input's per-message tables.
  void record_directory(const std::string& path);

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    std::string input;  // the input whose output it is; empty for the run's own files
  };
  static const Entry* find(const std::vector<Entry>& entries, const std::string& path);
  void add(std::vector<Entry>& entries, const std::string& path, bool regular_only);

  std::vector<Entry> database_;  // at most one
  std::vector<Entry> inputs_;
  std::vector<Entry> written_files_;
  std::vector<Entry> written_directories_;
  std::string current_input_;
};

}  // namespace tavrel

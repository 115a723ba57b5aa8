// Output files that appear whole or not at all.
//
// An OutputFile writes to a temporary file in its target's folder, named
// ".<name>.tmp-XXXXXX", and Commit syncs it, renames it over the target and
// syncs the folder. Until Commit returns, the target, and any earlier file
// of that name, is untouched. An OutputFile destroyed without a successful
// Commit removes its temporary file, so a failed write leaves nothing
// behind.
//
// An interrupt must not leave temporary files either: while
// RemoveOnInterrupt's handlers are installed, SIGINT and SIGTERM remove the
// temporary files of every live OutputFile and end the process with
// status 130. The handler only unlinks the names held in a fixed table (it
// stays async-signal-safe), so at most kMaxOpen OutputFiles live at once.
//
// Threads: an OutputFile belongs to one thread at a time; OutputFiles of
// different threads are independent.
#ifndef SORVIK_CLI_OUTPUTFILE_OUTPUTFILE_H_
#define SORVIK_CLI_OUTPUTFILE_OUTPUTFILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::outputfile {

// Exit status after an interrupt, as shells report a death by SIGINT (and
// as compact ends after Ctrl-C).
inline constexpr int kInterruptedStatus = 130;

// OutputFiles alive at once, at most.
inline constexpr int kMaxOpen = 128;

class OutputFile {
 public:
  // Creates the temporary file for `path`. Errors read "cannot write PATH:
  // reason" (the folder is missing or not writable, too many open output
  // files).
  static ErrorOr<std::unique_ptr<OutputFile>> Create(const std::string& path);

  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  // The temporary file, open for writing.
  int fd() const { return fd_; }

  // Writes all of `bytes`. Errors read "cannot write PATH: reason"; after
  // one, the file can only be abandoned.
  Error Write(std::string_view bytes);
  // Syncs the temporary file, renames it to the target and syncs the folder.
  // Same errors; on error the temporary file is removed.
  Error Commit();
  // Closes and removes the temporary file (done by the destructor too).
  void Abandon();

 private:
  OutputFile(std::string path, int fd, int slot) : path_(std::move(path)), fd_(fd), slot_(slot) {}
  Error Fail(int error);

  std::string path_;
  int fd_;
  int slot_;  // in the table of temporary files
};

// Installs the SIGINT and SIGTERM handlers described above for the rest of
// the process. A SIGINT that is ignored (a background job) stays ignored.
void RemoveOnInterrupt();

// Unlinks the temporary file of every live OutputFile, waiting for one being
// created on another thread. Async-signal-safe: for a program's own signal
// handler (compact's SIGINT handler calls it), so that every way a tool
// ends on a signal leaves no temporary file.
void RemoveTemporaryFiles();

// The folder that `path` is written into: "." for a bare file name.
std::string FolderOf(std::string_view path);

}  // namespace sorvik::outputfile

#endif  // SORVIK_CLI_OUTPUTFILE_OUTPUTFILE_H_

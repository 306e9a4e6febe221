// Temporary files that are renamed over their target once complete (the
// configuration store's documents, the registry's root files).
//
// A temporary file is named after its target: target + ".tmp" + six letters
// or digits, mode 0600. Its writer holds an exclusive advisory lock (flock)
// on it from before it can be mistaken for stale until it has been renamed
// into place, so a file of that form that nobody holds locked was left by a
// writer that died mid-way, in this process or another; the next write of
// the same target removes such files and nothing else.
#pragma once

#include <string>

namespace plat {

class SiblingTemp {
 public:
  SiblingTemp() = default;
  // Closes the file; one that was not renamed into place is removed.
  ~SiblingTemp();
  SiblingTemp(const SiblingTemp&) = delete;
  SiblingTemp& operator=(const SiblingTemp&) = delete;

  // Creates and locks a temporary file beside target (a native path).
  // False with errno set.
  bool Create(const std::string& target);
  int fd() const { return fd_; }
  // Writes all of data at the file's position. False with errno set.
  bool WriteAll(const std::string& data);
  // Flushes the file to disk and renames it over the target while it is
  // still locked, then closes it and syncs the folder. False with errno set.
  bool Commit();

 private:
  int fd_ = -1;
  std::string target_, name_;
  bool committed_ = false;
};

// Removes the temporary files of target (a native path) that no live writer
// holds: left by writers killed before their rename. Files of any other name,
// and those a writer is filling right now, are left alone.
void RemoveStaleSiblingTemps(const std::string& target);

// True when name is a temporary file name of the target base name
// ("config.xml" -> "config.xml.tmpAb3dE9").
bool IsSiblingTempName(const std::string& target_base, const std::string& name);

}  // namespace plat

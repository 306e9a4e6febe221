// Files planted beside a target to show that a write removes the temporary
// files that killed writers of that target left, and nothing else.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

class PlantedTemps {
 public:
  // folder holds target_base; other_base is another file's name there.
  PlantedTemps(const std::string& folder, const std::string& target_base, const std::string& other_base)
      : folder_(folder) {
    const std::string t = target_base;
    // Left by writers that died: the library's own form, nobody holds them.
    Plant(t + ".tmpAb3dE9", true);
    Plant(t + ".tmp000000", true);
    // A writer in another process is filling this one right now.
    Plant(t + ".tmpLive01", false);
    live_fd_ = ::open((folder_ + "/" + t + ".tmpLive01").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(live_fd_, LOCK_EX | LOCK_NB), 0);
    // Not of the form: other targets, other lengths, other characters.
    for (const std::string& name : {other_base + ".tmpAb3dE9", t + ".tmp12345", t + ".tmpABCDEFG", t + ".tmpAb_dE9",
                                    t + ".tmp", t + "tmpAb3dE9", t + ".bak", "x" + t + ".tmpAb3dE9"})
      Plant(name, false);
    // Of the form but not a regular file: a link (and what it leads to) and
    // a folder stay.
    Plant("link-target", false);
    std::filesystem::create_symlink(folder_ + "/link-target", folder_ + "/" + t + ".tmpLnk123");
    kept_.push_back(t + ".tmpLnk123");
    std::filesystem::create_directory(folder_ + "/" + t + ".tmpDir123");
    kept_.push_back(t + ".tmpDir123");
  }
  ~PlantedTemps() {
    if (live_fd_ >= 0) ::close(live_fd_);
  }
  PlantedTemps(const PlantedTemps&) = delete;
  PlantedTemps& operator=(const PlantedTemps&) = delete;

  void ExpectOnlyStaleRemoved() const {
    for (const std::string& name : stale_)
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder_ + "/" + name))) << name;
    for (const std::string& name : kept_)
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder_ + "/" + name))) << name;
  }
  void ExpectAllThere() const {
    for (const std::string& name : stale_) EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + name)) << name;
  }

 private:
  void Plant(const std::string& name, bool stale) {
    std::ofstream(folder_ + "/" + name) << "partial";
    (stale ? stale_ : kept_).push_back(name);
  }

  std::string folder_;
  std::vector<std::string> stale_, kept_;
  int live_fd_ = -1;
};

}  // namespace qvtest

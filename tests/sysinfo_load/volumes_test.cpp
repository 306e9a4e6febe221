// Drives and volumes, checked against statvfs called here, df and findmnt.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvutil.h"
#include "runtime/system_load.h"
#include "support/temp_home.h"

namespace {

// The first line of a command's output, the line end removed.
std::string FirstLine(const std::string& command) {
  // The command goes through a shell, so callers may use pipes and redirections. A null stream and
  // a command that prints nothing both give an empty string, which callers must check for.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::string();
  char buf[4096];
  std::string out;
  if (std::fgets(buf, sizeof buf, p) != nullptr) out = buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

// Both sizes are in bytes. They start at -1 so that an unparsed df answer can be told from a
// volume that really has 0 bytes.
struct DfSizes {
  long long size = -1, used = -1;
};
DfSizes Df(const std::string& path) {
  DfSizes d;
  // -B1 asks for plain bytes, tail drops the heading line, and the quotes keep a path with blanks
  // as one argument. If df fails, sscanf matches nothing and both fields stay at -1.
  std::string line = FirstLine("df -B1 --output=size,used '" + path + "' 2>/dev/null | tail -n 1");
  std::sscanf(line.c_str(), "%lld %lld", &d.size, &d.used);
  return d;
}

TEST(Drives, ThereAreNoDriveLettersToFind) {
  // The start values here and in mask differ from the expected ones, so the checks prove that the
  // outputs are written even though the result is 0.
  char drive = 'x';
  EXPECT_EQ(FindLastPhysicalDrive(&drive), 0);
  EXPECT_EQ(drive, 'C');
  uint32_t mask = 0xFFFFFFFFu;
  EXPECT_EQ(FindRecordDrives(&mask), 0);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(FindLastPhysicalDrive(nullptr), -1);
  EXPECT_EQ(FindRecordDrives(nullptr), -1);
}

TEST(DiskSpace, MatchesStatvfsAndDf) {
  qvtest::TempHome home;
  std::string file = home.path + "/f.bin";
  // The temporary stream is destroyed at the end of the statement, so the file is closed and on
  // the volume before its path is queried.
  std::ofstream(file) << "x";
  for (std::string path : {home.path, file, std::string("/"), std::string("/dev/shm"), std::string("/proc")}) {
    struct statvfs a, b;
    int64_t free_bytes = 0, total = 0, fa = 0, fb = 0;
    // Free space moves while other programs write, and not always one way:
    // ours lies between the readings taken before and after it in at least
    // one of a few tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
      ASSERT_EQ(statvfs(path.c_str(), &a), 0) << path;
      free_bytes = hbxGetDiskFreeSpace(path.c_str());
      total = hbxGetDiskTotalSpace(path.c_str());
      ASSERT_EQ(statvfs(path.c_str(), &b), 0) << path;
      // Block counts are in units of f_frsize, not f_bsize. f_bfree includes the blocks reserved
      // for root; f_bavail would give a smaller number on volumes that reserve some.
      fa = static_cast<int64_t>(a.f_bfree * a.f_frsize);
      fb = static_cast<int64_t>(b.f_bfree * b.f_frsize);
      // One reading inside the bracket is enough. After 20 misses the loop ends with the last
      // readings, and the checks below report them.
      if (free_bytes >= std::min(fa, fb) && free_bytes <= std::max(fa, fb)) break;
    }
    EXPECT_EQ(total, static_cast<int64_t>(a.f_blocks * a.f_frsize)) << path;
    EXPECT_GE(free_bytes, std::min(fa, fb)) << path;
    EXPECT_LE(free_bytes, std::max(fa, fb)) << path;
    // df counts used space as all blocks less the free ones, reserved
    // blocks included, as our free bytes do.
    DfSizes d = Df(path);
    ASSERT_GE(d.size, 0) << path;
    EXPECT_EQ(total, d.size) << path;
    // df runs later, as a process of its own, so other writers may have moved the free space by
    // then. With a size of 100 GiB and 40 GiB used, an answer within 64 MiB of 60 GiB passes.
    EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(d.size - d.used), 64.0 * 1024 * 1024) << path;
  }
}

TEST(DiskSpace, PathsThatNameNoLocalVolume) {
  qvtest::TempHome home;
  std::string missing = home.path + "/no/such/file";
  // Free space needs the path itself to exist: the same missing path that gets a total below gets
  // 0 here.
  EXPECT_EQ(hbxGetDiskFreeSpace(missing.c_str()), 0);
  // The total of a missing path is that of the volume it would be made on.
  struct statvfs st;
  ASSERT_EQ(statvfs(home.path.c_str(), &st), 0);
  EXPECT_EQ(hbxGetDiskTotalSpace(missing.c_str()), static_cast<int64_t>(st.f_blocks * st.f_frsize));
  // The list type is spelled out because nullptr and the string literals have different types, so
  // a bare braced list would not deduce one.
  for (const char* path : std::initializer_list<const char*>{
           "C:\\", "c:\\video\\clip.mxf", "Z:", "\\\\server\\share\\x", "s3://bucket/key", "", nullptr}) {
    EXPECT_EQ(hbxGetDiskFreeSpace(path), 0) << (path ? path : "null");
    EXPECT_EQ(hbxGetDiskTotalSpace(path), 0) << (path ? path : "null");
  }
  // Backslashes are separators.
  std::string back = home.path + "\\f";
  std::ofstream(home.path + "/f") << "x";
  EXPECT_GT(hbxGetDiskTotalSpace(back.c_str()), 0);
  EXPECT_GE(hbxGetDiskFreeSpace(back.c_str()), 0);
}

TEST(VolumeFileSystem, AgreesWithFindmnt) {
  qvtest::TempHome home;
  std::string file = home.path + "/f.txt";
  std::ofstream(file) << "x";
  char self[4096];
  // readlink does not terminate its result. Asking for one byte less than the buffer holds keeps
  // self[n] in range.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  for (std::string path : {std::string("/"), std::string("/proc"), std::string("/proc/self/stat"), std::string("/sys"),
                           std::string("/dev"), std::string("/dev/shm"), std::string("/tmp"), home.path, file,
                           std::string(self), std::string("/etc/hostname")}) {
    // Some of these paths may be absent on a small system or in a container, and findmnt is asked
    // only about those that exist.
    if (!std::filesystem::exists(path)) continue;
    // -T finds the mount that holds the path, so plain files work as well as mount points; -n
    // leaves out the heading.
    std::string expected = FirstLine("findmnt -n -o FSTYPE -T '" + path + "'");
    ASSERT_FALSE(expected.empty()) << path;
    EXPECT_EQ(qv_load::VolumeFileSystem(path.c_str()), expected) << path;
    // The expected flag is derived from findmnt's type, so the check holds on whatever file system
    // the machine uses.
    EXPECT_EQ(IsVolumeFAT(path.c_str()), qv_load::IsFatType(expected)) << path;
  }
  // A missing path lies on the volume of its nearest existing folder.
  std::string expected = FirstLine("findmnt -n -o FSTYPE -T '" + home.path + "'");
  EXPECT_EQ(qv_load::VolumeFileSystem((home.path + "/a/b/c").c_str()), expected);
  EXPECT_FALSE(IsVolumeFAT(nullptr));
  EXPECT_FALSE(IsVolumeFAT(""));
  EXPECT_FALSE(IsVolumeFAT("C:\\"));
  EXPECT_FALSE(IsVolumeFAT("\\\\server\\share\\"));
}

TEST(FindMount, PicksTheDeepestAndUppermostMount) {
  // The number of optional fields before the lone "-" varies: shared:1, master:7 or none. The type
  // can therefore be found only by looking for the separator, not by a fixed column. \040 and \011
  // are octal escapes for a blank (4 * 8 = 32) and a tab (8 + 1 = 9), and must be decoded before
  // paths are compared.
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/usb\\040stick rw,relatime shared:5 - vfat /dev/sdb1 rw,fmask=0022\n"
      "31 30 8:18 / /media/usb\\040stick/inner rw - ext4 /dev/sdb2 rw\n"
      "40 22 0:50 / /data rw - ext4 /dev/sdc1 rw\n"
      "41 40 0:51 / /data rw master:7 - xfs /dev/sdd1 rw\n"
      "42 22 0:52 / /mnt/tab\\011name rw - exfat /dev/sde1 rw\n"
      "garbage line without separator\n"
      "43 22 0:53 / /broken rw shared:9 -\n";
  struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "ext4"},
      {"/home/user/clip.mxf", "ext4"},
      {"/media/usb stick", "vfat"},
      {"/media/usb stick/clips/a.mov", "vfat"},
      {"/media/usb stick/inner/x", "ext4"},
      {"/media/usb stickx/y", "ext4"},  // a longer name is not inside the mount
      {"/data/f", "xfs"},               // the later of two stacked mounts
      {"/mnt/tab\tname/f", "exfat"},
      {"/broken/f", "ext4"},  // a line without a type is skipped
  };
  // For "/media/usb stick/clips/a.mov" both "/" and "/media/usb stick" are prefixes, and the
  // longer one gives vfat. "/broken/f" falls back to "/" and ext4, because its own line ends at
  // the separator.
  for (const auto& c : cases) {
    qv_load::MountEntry e;
    ASSERT_TRUE(qv_load::FindMount(mountinfo, c.path, &e)) << c.path;
    EXPECT_EQ(e.fs_type, c.type) << c.path;
  }
  qv_load::MountEntry e;
  ASSERT_TRUE(qv_load::FindMount(mountinfo, "/media/usb stick/a", &e));
  // The mount point comes back decoded, with a real blank in place of \040.
  EXPECT_EQ(e.mount_point, "/media/usb stick");
  EXPECT_EQ(e.source, "/dev/sdb1");
  // A path without a leading slash lies under no mount, not even "/", and an empty table matches
  // nothing.
  EXPECT_FALSE(qv_load::FindMount(mountinfo, "relative/path", &e));
  EXPECT_FALSE(qv_load::FindMount("", "/", &e));
}

TEST(FatTypes, OnlyTheFatFamily) {
  struct {
    const char* type;
    bool fat;
  } cases[] = {{"vfat", true},   {"msdos", true}, {"umsdos", true}, {"FAT", true},      {"fat32", true},
               {"exfat", false}, {"ext4", false}, {"ntfs3", false}, {"fuseblk", false}, {"", false}};
  // "exfat" contains "fat" but must be refused, so a substring search would not do; "FAT" shows
  // that letter case is ignored.
  for (const auto& c : cases) EXPECT_EQ(qv_load::IsFatType(c.type), c.fat) << c.type;
}

}  // namespace

// The one table of the Windows folders the library knows and where each
// lives on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv_file {

// Known folders by their Windows CSIDL (create flag included).
constexpr uint32_t kCsidlCommonAppData = 0x8023;
constexpr uint32_t kCsidlPersonal = 0x8005;
constexpr uint32_t kCsidlMyVideo = 0x800E;
constexpr uint32_t kCsidlMyMusic = 0x800D;
constexpr uint32_t kCsidlMyPictures = 0x8027;

// The Linux folder of a known folder, ending with '/', made when missing;
// false when there is none.
bool KnownFolderPath(uint32_t csidl, std::string* out);

// Maps a path under one of the fixed Windows folders of the default
// configuration ("C:\\UwAmp\\www\\video\\live\\", "C:\\Share\\Clips.log",
// in any letter case and with either separator) to its Linux place, with
// slashes. False when the path lies under none of them.
bool MapWindowsFolder(const char* path, std::string* out);

// The user's home folder without a trailing separator; empty when unknown.
std::string HomeFolder();

}  // namespace qv_file

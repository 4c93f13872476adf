// Real files in temporary folders, for the tests that work on the native file system.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

// A fresh folder under `parent` (the system's temporary folder unless given), removed with
// everything in it at the end. Its path is empty when it could not be made.
struct ScratchFolder {
  std::string path;

  explicit ScratchFolder(const std::string& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = parent + "/tavclip-test-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    // A test may have left a folder read-only; make everything removable first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// False when the file could not be written whole.
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The file's bytes, or nothing when there is no file to read (a folder or a fifo is none).
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
  // A folder opens as a stream and gives no size to read by; a fifo would keep the read waiting.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // In one read: stores here run to a hundred megabytes.
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

// The names in a folder.
inline std::set<std::string> ListFolder(const std::string& path) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// What `path` itself is (a link is not followed); all zero when there is nothing there.
inline struct stat StatusOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) status = {};
  return status;
}

inline mode_t ModeOf(const std::string& path) { return StatusOf(path).st_mode; }

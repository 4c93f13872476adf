#include "platform/linux/store/store_path.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/store/store_links.h"

namespace {

// The per-user counterpart of the folder where Windows keeps profile files named without a folder.
std::string ConfigFolder() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // A relative value is to be ignored: it would make the place depend on the current folder.
  if (configHome && configHome[0] == '/') return std::string(configHome) + "/tavclip";
  std::string home;
  if (const char* variable = std::getenv("HOME")) home = variable;
  if (home.empty()) {
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) home = user->pw_dir;
  }
  if (home.empty()) return std::string();
  return home + "/.config/tavclip";
}

}  // namespace

std::string ProfilePath(const char* fileName, bool forWrite) {
  std::string path(fileName);
  if (path.empty()) return std::string();
  // A drive-style "X:" is a folder part on Windows; on Linux it is only characters of the name,
  // but it still says the name was given with a folder, so it is not bare.
  const bool bare = path.find_first_of("\\/:") == std::string::npos;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!bare) return path;
  const std::string folder = ConfigFolder();
  if (folder.empty()) return std::string();
  // Only a write makes the folder: a read of a store never written must leave no trace.
  // Made through the same walk as every store folder, so no one else's link on the way is
  // followed to make it.
  if (forWrite && MakeFolderPath(folder).fd < 0) return std::string();
  return folder + "/" + path;
}

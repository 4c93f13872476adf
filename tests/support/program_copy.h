// Programs that tests run as other users, copied where those users can reach them: the build
// folder lies wherever the checkout does, in a home folder of mode 0700 among other places.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/files.h"

// A copy of `program`, mode 0755, in a fresh folder of mode 0755 under /tmp (not TMPDIR, which
// may be as private as the checkout), removed with its folder at the end. The programs load only
// system libraries, nothing from the build tree, so the copy alone runs. `path` is empty when the
// copy could not be made.
struct ProgramCopy {
  ScratchFolder folder{"/tmp"};
  std::string path;

  explicit ProgramCopy(const std::string& program) {
    if (folder.path.empty() || chmod(folder.path.c_str(), 0755) != 0) return;
    const std::string copy = folder / std::filesystem::path(program).filename().string();
    std::error_code failed;
    std::filesystem::copy_file(program, copy, failed);
    if (!failed && chmod(copy.c_str(), 0755) == 0) path = copy;
  }
};

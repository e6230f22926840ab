#pragma once
// The fixture of the file-system and storage tests: a fresh home folder per test (TempHome), a
// working folder in it for loose files, the storage root the commands use by default, and an
// application handle that records what the commands ask of the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command_env.h"
#include "support/temp_home.h"

namespace parvela::testing {

class ScratchFolder : public ::testing::Test {
 protected:
  TempHome home;
  FakeApp app;

  // A path in the working folder.
  std::filesystem::path at(const std::string& relative) const { return home.root() / "w" / relative; }
  // The storage root of a blank storageDir.
  std::filesystem::path root() const { return home.documents() / "Parvela_Storage"; }
  // A file on the Desktop, as the user drops it.
  std::filesystem::path drop(const std::string& name, const std::string& content = "data") const {
    std::filesystem::path path = home.desktop() / name;
    make_file(path, content);
    return path;
  }
};

// Leaves in `folder` the temporary of a copy of `source` whose writer was killed before it could
// put the copy in place.
void leave_killed_copy(const std::filesystem::path& source, const std::filesystem::path& folder);

}  // namespace parvela::testing

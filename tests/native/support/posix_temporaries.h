#pragma once
// Temporaries made by the program's own routine, as a live writer holds them and as a killed one
// leaves them: the sweeps must tell these from whatever else bears their names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/posix/held_temporary.h"

namespace parvela::testing {

class LiveTemporary {
 public:
  LiveTemporary(const std::filesystem::path& path, posix::TemporaryKind kind, std::string_view content = "") {
    std::filesystem::create_directories(path.parent_path());
    auto made = posix::create_held_temporary(path, kind, kind == posix::TemporaryKind::file ? 0600 : 0700);
    EXPECT_TRUE(made && *made) << path;
    if (made && *made) fd_ = std::move(**made);
    if (kind == posix::TemporaryKind::file) {
      EXPECT_EQ(::write(fd_.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
  }
  // Its writer is gone, as if killed: the lock goes with the last descriptor.
  void die() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// A temporary whose writer was killed.
inline void make_dead_temporary(const std::filesystem::path& path, std::string_view content = "",
                                posix::TemporaryKind kind = posix::TemporaryKind::file) {
  LiveTemporary(path, kind, content).die();
}

}  // namespace parvela::testing

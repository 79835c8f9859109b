// Every test process, and every program it starts, keeps its settings in a config folder of
// its own, made before main() and removed at exit: a test never reads or writes the user's
// settings, and tests running side by side never see each other's.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateConfigHome {
  PrivateConfigHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvane-test-config-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~PrivateConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

const PrivateConfigHome configHome;

}  // namespace

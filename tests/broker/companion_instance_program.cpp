// The sibling application as the launch tests start it: it writes the arguments
// it received after its name and its working folder to the file its environment
// names, one a line, then runs until it is ended, or until the test that
// started it ends, so that a failed test leaves none behind.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  const pid_t starter = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != starter) return 1;
  const char* probe = std::getenv("QUILLET_COMPANION_PROBE");
  if (probe != nullptr) {
    std::ofstream out(probe);
    for (int at = 1; at < argc; ++at) out << argv[at] << '\n';
    out << std::filesystem::current_path().string() << '\n';
  }
  while (true) ::pause();
}

/*
 * Runs a child program to its end with fork and exec. The child's output and error go to two
 * unnamed temporary files, not pipes, so a child that writes much never blocks on a full pipe. The
 * parent polls until the limit, kills a child that overruns it, and then reads both files back
 * through contentOf, which also closes them.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/support/test_support.h"

namespace quenfold_test {

namespace {

// The whole content of an unnamed temporary file written through its
// descriptor.
std::string contentOf(std::FILE* file) {
  std::string out;
  if (file == nullptr) return out;
  // The child shared this descriptor's offset, so it stands after the last byte written; without
  // the rewind the read would find nothing.
  const int fd = fileno(file);
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  std::fclose(file);
  return out;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramRun run;
  if (argv.empty()) return run;
  // Everything the child needs is made before fork(): between fork() and
  // exec only async-signal-safe calls are sound in a threaded program.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string input = options.input.empty() ? "/dev/null" : options.input.string();
  const std::string folder = options.workingFolder.string();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    // contentOf takes null too, so whichever of the two files was made is closed here.
    contentOf(out), contentOf(err);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(fileno(out), 1) < 0 || ::dup2(fileno(err), 2) < 0)
      ::_exit(126);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    if (options.inChild) options.inChild();
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) {
    const auto end = std::chrono::steady_clock::now() + options.limit;
    auto pause = std::chrono::microseconds(200);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(pause);
      // From 200 µs the pause doubles up to 25.6 ms, the first step not below 20 ms: short
      // programs are noticed quickly and long ones cost few wakeups.
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    } else if (done == pid) {
      // A child ended by signal 9 on its own gives 137; one killed above for its time keeps -1.
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  run.out = contentOf(out);
  run.err = contentOf(err);
  return run;
}

}  // namespace quenfold_test

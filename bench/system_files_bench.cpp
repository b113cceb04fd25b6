// MD5 digests and whole-file reading, beside what a user would call instead:
// OpenSSL's EVP interface directly, the md5sum command, fopen/fread and
// read(). The file cases share one 256 MiB file in a temporary folder,
// written once per run (so it sits in the page cache) and removed at exit.
//
// md5sum is timed as a whole process run (posix_spawn and waitpid, output
// to /dev/null), start-up included; every file case is timed in real time.
#include <quenfold/files.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t kFileSize = 256 * MiB;

// A 32-bit xorshift generator that keeps the low byte of each state. The fixed seed gives the same
// bytes on every call, so both sides of a comparison hash identical data. The seed must not be
// zero, since shifts and XORs would then yield zero forever.
std::vector<char> pattern(std::size_t size) {
  std::vector<char> bytes(size);
  std::uint32_t x = 2463534242u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// The 256 MiB file, made on first use.
class BenchFile {
 public:
  static const std::string& path() {
    // Built on the first call and destroyed at normal program exit. The file cases ask for the
    // path before their loops, so creating the file is never timed.
    static BenchFile file;
    return file.path_;
  }

 private:
  BenchFile() {
    std::string dir = (std::filesystem::temp_directory_path() / "quenfold_bench_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets the string's writable
    // buffer and why dir_ is copied only after the call.
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir + "/file.bin";
    const std::vector<char> chunk = pattern(MiB);
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path_);
    // The same 1 MiB chunk is written 256 times. kFileSize must stay a whole multiple of the
    // chunk, or the last write would run past it and the file would no longer match the byte
    // counts used below.
    for (std::size_t done = 0; done < kFileSize; done += chunk.size()) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    std::fclose(out);
    std::vector<char> warm;
    readFile(path_, warm);  // into the page cache
  }
  ~BenchFile() {
    // The error_code overload reports a failed removal here instead of throwing, as an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  std::string path_;
};

// ------------------------------------------------------------ MD5 of bytes

const EVP_MD* opensslMd5() {
  // Fetched once and kept, so the provider lookup isn't paid again for each digest.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

void Md5_quenfold(benchmark::State& state, std::size_t size) {
  const std::vector<char> data = pattern(size);
  for (auto _ : state) {
    // The length parameter is passed as 32 bits, so inputs must stay below 4 GiB; the largest case
    // here is 64 MiB.
    benchmark::DoNotOptimize(calc_md5(data.data(), static_cast<std::uint32_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Md5_openssl(benchmark::State& state, std::size_t size) {
  const std::vector<char> data = pattern(size);
  const EVP_MD* md = opensslMd5();
  for (auto _ : state) {
    // Sized for the largest digest OpenSSL can produce; MD5 fills only 16 bytes of it.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), value, &length, md, nullptr);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ------------------------------------------------------------- MD5 of file

void Md5File_quenfold(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  for (auto _ : state) benchmark::DoNotOptimize(calc_md5(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void Md5File_md5sum(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is redirected, so its digest lines don't mix with the benchmark's
  // report. The actions are prepared once and reused for every spawn.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs pointers to writable characters, hence the string copies, and it must end with a
  // null pointer.
  std::string program = "md5sum";
  std::string file = path;
  char* argv[] = {program.data(), file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // The order matters: waitpid runs only if the spawn succeeded, and it reaps each child before
    // the next one starts. A nonzero status covers both a failing exit code and death by signal.
    if (posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("md5sum failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// --------------------------------------------------------------- readFile

void ReadFileEmpty_quenfold(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  for (auto _ : state) {
    // A new vector for every pass, so allocating, first touching and freeing 256 MiB all count
    // towards the time.
    std::vector<char> data;
    readFile(path, data);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadFileEmpty_fread(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    // The size comes from seeking to the end, then the position is reset so that fread starts at
    // the first byte.
    fseeko(in, 0, SEEK_END);
    const auto size = static_cast<std::size_t>(ftello(in));
    fseeko(in, 0, SEEK_SET);
    // Plain new char[size] leaves the bytes uninitialised; std::make_unique would zero them first
    // and add a pass over the whole buffer.
    std::unique_ptr<char[]> data(new char[size]);
    benchmark::DoNotOptimize(std::fread(data.get(), 1, size, in));
    std::fclose(in);
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The vector keeps its capacity from one read to the next, but not its
// contents: every read fills it anew.
void ReadFileReuse_quenfold(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  std::vector<char> data;
  data.reserve(kFileSize);
  // An untimed first read, so the buffer's memory has already been used when the loop starts.
  readFile(path, data);
  for (auto _ : state) {
    data.clear();
    readFile(path, data);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadFileReuse_read(benchmark::State& state) {
  const std::string& path = BenchFile::path();
  std::unique_ptr<char[]> data(new char[kFileSize]);
  std::fill(data.get(), data.get() + kFileSize, '\0');  // faulted in, as the vector's
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::size_t done = 0;
    // read may return fewer bytes than asked, so the loop continues from where it stopped: after
    // 100 MiB it asks for the remaining 156 MiB at that offset. Zero (end of file) or a negative
    // result (error) ends it.
    while (done < kFileSize) {
      const ssize_t got = read(fd, data.get() + done, kFileSize - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    close(fd);
    benchmark::DoNotOptimize(data.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

}  // namespace

// Sizes run from mostly per-call overhead to mostly hashing throughput. MD5 works in 64-byte
// blocks and appends padding and a length, so 64 bytes cost two blocks, while 4 KiB costs 65
// instead of 64.
BENCHMARK_CAPTURE(Md5_quenfold, 64B, 64)->Name("calc_md5_64B/quenfold");
BENCHMARK_CAPTURE(Md5_openssl, 64B, 64)->Name("calc_md5_64B/openssl");
BENCHMARK_CAPTURE(Md5_quenfold, 4KiB, 4 * KiB)->Name("calc_md5_4KiB/quenfold");
BENCHMARK_CAPTURE(Md5_openssl, 4KiB, 4 * KiB)->Name("calc_md5_4KiB/openssl");
BENCHMARK_CAPTURE(Md5_quenfold, 1MiB, MiB)->Name("calc_md5_1MiB/quenfold");
BENCHMARK_CAPTURE(Md5_openssl, 1MiB, MiB)->Name("calc_md5_1MiB/openssl");
BENCHMARK_CAPTURE(Md5_quenfold, 64MiB, 64 * MiB)->Name("calc_md5_64MiB/quenfold");
BENCHMARK_CAPTURE(Md5_openssl, 64MiB, 64 * MiB)->Name("calc_md5_64MiB/openssl");

BENCHMARK(Md5File_quenfold)
    ->Name("calc_md5_file_256MiB/quenfold")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Real time is essential here: the hashing happens in the child process, whose CPU time isn't
// counted in the benchmark thread's own.
BENCHMARK(Md5File_md5sum)
    ->Name("calc_md5_file_256MiB/md5sum")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileEmpty_quenfold)
    ->Name("readFile_256MiB_empty/quenfold")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileEmpty_fread)
    ->Name("readFile_256MiB_empty/fread")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileReuse_quenfold)
    ->Name("readFile_256MiB_capacity/quenfold")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileReuse_read)
    ->Name("readFile_256MiB_capacity/read")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What one store operation costs before its own work: opening a current store
// file (as every worker operation does) and closing it, alone and with one
// read or one save.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/document/document.h"
#include "core/store/local_repository.h"

namespace {

using corvadel::LocalNote;
using corvadel::LocalNoteRepository;

// A store of 50 notes in a temporary folder of its own, removed with the object. Each benchmark
// makes one before its loop, so filling the store is not timed.
class StoreFile {
 public:
  StoreFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-bench-XXXXXX").string();
    // `mkdtemp` writes the folder's real name over the X's in `pattern`, which is why the string
    // is mutable and `dir_` is set only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    LocalNoteRepository repo = LocalNoteRepository::open(path());
    for (int i = 0; i < 50; ++i) {
      repo.save(LocalNote("note-" + std::to_string(i), "Title",
                          corvadel::NoteDocument({corvadel::NoteBlock(
                              "b1", corvadel::NoteBlockKind::paragraph, {corvadel::NoteRun("Body")})})));
    }
  }
  ~StoreFile() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path path() const { return dir_ / "notes.db"; }

 private:
  std::filesystem::path dir_;
};

void BM_OpenClose(benchmark::State& state) {
  StoreFile file;
  for (auto _ : state) LocalNoteRepository::open(file.path()).close();
}
BENCHMARK(BM_OpenClose);

void BM_OpenLoadClose(benchmark::State& state) {
  StoreFile file;
  for (auto _ : state) {
    LocalNoteRepository repo = LocalNoteRepository::open(file.path());
    // `DoNotOptimize` keeps the otherwise unused result from being optimised away. The
    // repository's destructor runs inside the iteration and is timed too.
    benchmark::DoNotOptimize(repo.load("note-7"));
  }
}
BENCHMARK(BM_OpenLoadClose);

void BM_OpenSaveClose(benchmark::State& state) {
  StoreFile file;
  for (auto _ : state) {
    LocalNoteRepository repo = LocalNoteRepository::open(file.path());
    // The figure covers a load as well as the save. Dereferencing the result relies on note-7
    // being among the seeded notes, 0 to 49.
    repo.save(*repo.load("note-7"));
  }
}
BENCHMARK(BM_OpenSaveClose);

}  // namespace

BENCHMARK_MAIN();

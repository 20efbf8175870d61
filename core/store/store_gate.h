// StoreGate: keeps this process's users of a store file out of the way while
// the file itself is copied or replaced.
//
// SQLite keeps a store consistent between connections, but not across a
// rename of its files: a connection that closes after "notes.db" and its
// "-wal" and "-shm" were moved away deletes the companion files of whatever
// now stands at that path, and commits made there are lost. So every
// operation that opens a store holds the gate of that store shared, from the
// open to the close, and the steps that copy or move the store's files hold
// it exclusively: an exclusive holder waits until every shared holder has
// left, and from the moment it waits no new shared holder enters.
//
// Use:
//   { StoreGate::Shared gate(storePath);  open, work, close }
//   { StoreGate::Exclusive gate(storePath);  copy or move the files }
//
// The gate is one per process and per store file: paths are compared after
// making them absolute and resolving the symbolic links of the parts that
// exist, so "data/notes.db" and "/home/u/data/notes.db" name one gate.
//
// Threading: safe from any thread. Both guards block the calling thread
// until they are granted, so take them on background threads only, never on
// a window's main thread. A guard is released by its destructor on any
// thread. Not re-entrant: a thread that holds a guard of a store must not take
// another of the same store (a waiting exclusive holder would deadlock it).
#pragma once

#include <filesystem>
#include <string>

namespace corvadel {

class StoreGate {
 public:
  // Held while a connection to the store is open.
  class Shared {
   public:
    explicit Shared(const std::filesystem::path& storePath);
    ~Shared();
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    std::string key_;
  };

  // Held while the store's files are copied or moved.
  class Exclusive {
   public:
    explicit Exclusive(const std::filesystem::path& storePath);
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    std::string key_;
  };

  // Who holds and who waits for the store's gate now (for tests and
  // diagnostics; the values may change at once).
  struct Holders {
    int shared = 0;
    bool exclusive = false;
    int exclusiveWaiting = 0;
  };
  static Holders holders(const std::filesystem::path& storePath);

  StoreGate() = delete;
};

}  // namespace corvadel

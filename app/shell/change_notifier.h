// A value that tells its listeners when it changes. Listeners are told after
// the new value is in place, only when it differs from the old one.
//
// Threading: main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <utility>

namespace corvadel::app {

template <class T>
class ChangeNotifier {
 public:
  explicit ChangeNotifier(T value = T{}) : value_(std::move(value)) {}
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  // Disconnects every listener.
  ~ChangeNotifier() { changed_.clear(); }

  const T& value() const noexcept { return value_; }
  void setValue(T next) {
    if (next == value_) return;
    value_ = std::move(next);
    changed_.emit();
  }
  sigc::signal<void>& signalChanged() noexcept { return changed_; }

 private:
  T value_;
  sigc::signal<void> changed_;
};

}  // namespace corvadel::app

// KeybinderHotKey: the global hot key over keybinder-3.0 (a passive key grab
// on the X11 root window). One registration of an accelerator per process.
//
// Threading: GTK main thread only.
#pragma once

#include <memory>

#include "core/support/executor.h"
#include "platform/global_hot_key.h"

namespace corvadel::platform {

class KeybinderHotKey final : public GlobalHotKey {
 public:
  explicit KeybinderHotKey(Executor& executor);
  ~KeybinderHotKey() override;

  bool registerKey(std::string accelerator, std::function<void()> pressed) override;
  void release() override;
  bool registered() const override { return static_cast<bool>(binding_); }

  struct Binding;

 private:
  Executor& executor_;
  std::shared_ptr<Binding> binding_;
};

}  // namespace corvadel::platform

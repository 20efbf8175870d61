#include "platform/keybinder_hot_key.h"

#include <keybinder.h>

#include <utility>

namespace corvadel::platform {

struct KeybinderHotKey::Binding {
  Executor& executor;
  std::string accelerator;
  std::function<void()> pressed;
};

namespace {

// The binding's data is a weak reference, freed by keybinder on unbind.
void keyPressed(const char*, void* data) {
  std::shared_ptr<KeybinderHotKey::Binding> binding =
      static_cast<std::weak_ptr<KeybinderHotKey::Binding>*>(data)->lock();
  if (!binding) return;
  binding->executor.post([weak = std::weak_ptr(binding)] {
    if (auto now = weak.lock(); now && now->pressed) now->pressed();
  });
}

void freeWeak(gpointer data) { delete static_cast<std::weak_ptr<KeybinderHotKey::Binding>*>(data); }

}  // namespace

KeybinderHotKey::KeybinderHotKey(Executor& executor) : executor_(executor) {}

KeybinderHotKey::~KeybinderHotKey() { release(); }

bool KeybinderHotKey::registerKey(std::string accelerator, std::function<void()> pressed) {
  if (binding_) return false;
  static const bool initialised = [] {
    keybinder_init();
    // Cooked accelerators read Shift+N as "N" without Shift, so a binding of
    // "<Control><Shift>n" would never match: compare key codes and modifiers.
    keybinder_set_use_cooked_accelerators(FALSE);
    return true;
  }();
  (void)initialised;
  if (!keybinder_supported()) return false;
  auto binding = std::make_shared<Binding>(Binding{executor_, std::move(accelerator), std::move(pressed)});
  auto* weak = new std::weak_ptr<Binding>(binding);
  if (!keybinder_bind_full(binding->accelerator.c_str(), &keyPressed, weak, &freeWeak)) {
    // keybinder keeps nothing of a refused binding.
    delete weak;
    return false;
  }
  binding_ = std::move(binding);
  return true;
}

void KeybinderHotKey::release() {
  if (!binding_) return;
  keybinder_unbind(binding_->accelerator.c_str(), &keyPressed);
  binding_.reset();
}

}  // namespace corvadel::platform

// One window's instance of the application logic: its window, its text
// argument and its id. Engines share no state; the host owns them.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace corvadel::platform {

class Engine {
 public:
  Engine(int id, std::string argument, std::unique_ptr<Gtk::Window> window)
      : id_(id), argument_(std::move(argument)), window_(std::move(window)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int id() const noexcept { return id_; }
  const std::string& argument() const noexcept { return argument_; }
  Gtk::Window& window() noexcept { return *window_; }

 private:
  int id_;
  std::string argument_;
  std::unique_ptr<Gtk::Window> window_;
};

}  // namespace corvadel::platform

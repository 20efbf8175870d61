// A port on 127.0.0.1 that misbehaves on purpose, held for the object's life.
//   silent:   accepts connections (the kernel completes the handshake) but
//             never reads or answers, so a TLS handshake never finishes;
//   refusing: bound but not listening, so connecting is refused.
#pragma once

namespace corvadel::testing {

class LoopbackPort {
 public:
  enum class Mode { silent, refusing };

  explicit LoopbackPort(Mode mode);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int port() const noexcept { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace corvadel::testing

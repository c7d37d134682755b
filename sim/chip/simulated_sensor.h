// The simulated sensor as the host application runs it: a chip of the chosen
// model behind the SPI bus and the clock observer, and its control socket in
// the runtime directory. The host loop then serves the socket with
//   ipc_add_service_fd(s.control()->fd(), chipsim::control_server::service_callback, s.control());
#pragma once
#include <memory>
#include <string>

#include "sim/chip/chip.h"
#include "sim/chip/control_server.h"

namespace chipsim {

class simulated_sensor {
 public:
  simulated_sensor() = default;
  ~simulated_sensor() { stop(); }
  simulated_sensor(const simulated_sensor&) = delete;
  simulated_sensor& operator=(const simulated_sensor&) = delete;

  // model: a profile name ("mx4132", ...), optionally written "sim:mx4132".
  // runtime_dir: where "zarvofp-sim.ctl" goes; "" runs without the socket.
  // Returns 0, -1 for an unknown model, -2 when the socket cannot be opened
  // (the chip is not left attached then).
  int start(const std::string& model, const std::string& runtime_dir);
  // Closes the socket and unplugs the chip.
  void stop();
  chip* sensor() { return chip_.get(); }
  // Null when running without the socket.
  control_server* control() { return control_ ? control_.get() : nullptr; }

 private:
  std::unique_ptr<chip> chip_;
  std::unique_ptr<control_server> control_;
};

}  // namespace chipsim

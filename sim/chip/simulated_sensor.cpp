// The simulated sensor as the host application runs it.
#include "sim/chip/simulated_sensor.h"

namespace chipsim {

// A running sensor is stopped first, so even an unknown model ends the earlier chip and socket.
int simulated_sensor::start(const std::string& model, const std::string& runtime_dir) {
  stop();
  chip_profile p;
  if (chip_profile_by_name(model, &p) != 0) return -1;
  chip_.reset(new chip(p));
  chip_->attach();
  if (runtime_dir.empty()) return 0;
  control_.reset(new control_server());
  if (control_->open(runtime_dir, chip_.get()) != 0) {
    stop();
    return -2;
  }
  return 0;
}

void simulated_sensor::stop() {
  // The control server was given a raw chip pointer, so it goes before the chip does.
  if (control_) control_->close();
  control_.reset();
  if (chip_) chip_->detach();
  chip_.reset();
}

}  // namespace chipsim

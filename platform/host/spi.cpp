// Host SPI controller and the recording bus.
#include <cstring>

#include "trusty/spi.h"
#include "trusty_host/spi_bus.h"

namespace {
// Validates a transfer request and passes it to whichever bus is attached; the pointer is
// borrowed, so the bus must outlive its use. The recording bus stores each transfer and replies
// from a queue of prepared answers.
trusty::host::spi_bus* g_bus = nullptr;
}

namespace trusty::host {

void spi_set_bus(spi_bus* bus) { g_bus = bus; }
spi_bus* spi_get_bus() { return g_bus; }

// The controller side of ioctl request 0.
int spi_controller_transfer(const trusty::spi_transfer* t) {
  if (t == nullptr || t->tx == nullptr || t->bits_per_word != 8) return -1;
  if (g_bus == nullptr) return -1;
  // An empty transfer succeeds without reaching the bus, but still needs one attached.
  if (t->len == 0) return 0;
  return g_bus->transfer(t->tx, t->rx, t->len, t->speed_hz, t->controller);
}

int recording_spi_bus::transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) {
  records.push_back({std::vector<uint8_t>(tx, tx + len), speed_hz, controller, rx != nullptr});
  // Filled first so a short answer leaves defined bytes: with len 4 and a 2-byte answer, the last
  // two stay fill.
  if (rx != nullptr) std::memset(rx, fill, len);
  if (next_ >= answers_.size()) return 0;
  const answer& a = answers_[next_++];
  if (rx != nullptr && !a.bytes.empty()) std::memcpy(rx, a.bytes.data(), a.bytes.size() < len ? a.bytes.size() : len);
  return a.result;
}

void recording_spi_bus::queue_answer(std::vector<uint8_t> answer, int result) {
  answers_.push_back({std::move(answer), result});
}

}  // namespace trusty::host

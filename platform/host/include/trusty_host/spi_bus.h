// Host SPI: the controller hands each full-duplex transfer to a bus device
// (the simulated chip in the application, a recording or scripted bus in tests).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trusty::host {

class spi_bus {
 public:
  virtual ~spi_bus() = default;
  // One transfer with chip select held: tx holds len bytes that go out, rx
  // receives the len bytes clocked back (null for a plain write, whose answer
  // is dropped). Returns 0 or a negative code, which the ioctl passes back.
  virtual int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) = 0;
};

// The bus behind the controller; nullptr (the default) fails every transfer with -1.
void spi_set_bus(spi_bus* bus);
spi_bus* spi_get_bus();

// A bus that records every transfer and answers from a script: each transfer
// takes the next queued answer (shorter answers are padded with fill), or
// all fill bytes when the queue is empty.
class recording_spi_bus : public spi_bus {
 public:
  struct record {
    std::vector<uint8_t> tx;
    uint32_t speed_hz;
    uint8_t controller;
    bool read;  // the caller wanted the answer (rx given)
  };
  // Records the transfer; answers from the queue (rx may be null).
  int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) override;
  void queue_answer(std::vector<uint8_t> answer, int result = 0);
  std::vector<record> records;
  uint8_t fill = 0;

 private:
  struct answer {
    std::vector<uint8_t> bytes;
    int result;
  };
  std::vector<answer> answers_;
  size_t next_ = 0;
};

}  // namespace trusty::host

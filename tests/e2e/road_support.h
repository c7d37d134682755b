// What the tests of the real road share beside the socket helpers.
#pragma once
#include <sstream>
#include <string>

namespace e2e {

// Whether this build's library was made with the weight file name (the
// build lists the files it found).
inline bool build_has_weights(const std::string& name) {
  std::stringstream list(ZARVO_E2E_NET_WEIGHTS);
  for (std::string item; std::getline(list, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace e2e

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serial_ports.hpp"

namespace platform {

// Joins the known fields of a port into one text, with spaces only between non-empty parts: ids
// alone give "(0403:6001)" without a leading blank.
std::string SerialPortAbout(const SerialPortInfo& port) {
  std::string about = port.description;
  if (about.empty()) {
    about = port.vendor;
    if (!port.product.empty()) about += (about.empty() ? "" : " ") + port.product;
  }
  if (!port.vendorId.empty() || !port.productId.empty()) {
    about += (about.empty() ? "(" : " (") + port.vendorId + ":" + port.productId + ")";
  }
  return about;
}

}  // namespace platform

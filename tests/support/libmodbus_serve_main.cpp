// SPDX-License-Identifier: GPL-3.0-or-later
// libmodbus as a Modbus TCP slave on 127.0.0.1 for peers outside this process (the Windows
// build under Wine, benchmarks): prints its port on the first line, then serves until standard
// input closes or it is terminated. Holding register i holds 1000 + i, input register i 2000 + i.
#include <modbus.h>
#include <unistd.h>

#include <cstdio>

#include "support/libmodbus_server.hpp"

int main() {
  LibmodbusTcpServer server([](modbus_mapping_t* m) {
    for (int i = 0; i < m->nb_registers; ++i) m->tab_registers[i] = static_cast<uint16_t>(1000 + i);
    for (int i = 0; i < m->nb_input_registers; ++i) {
      m->tab_input_registers[i] = static_cast<uint16_t>(2000 + i);
    }
  });
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  char sink[64];
  while (read(0, sink, sizeof sink) > 0) {
  }
  return 0;
}

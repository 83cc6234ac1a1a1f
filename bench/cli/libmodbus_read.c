// SPDX-License-Identifier: GPL-3.0-or-later
/* The same job as `tessivo-cli read --tcp 127.0.0.1:PORT --fc 3 --start 0 --count 10`, written
 * directly on libmodbus: the peer program of the CLI start-up benchmark. Prints "<address>
 * <value>" per register; exit 0 on success, 1 on a failed read, 3 when it cannot connect. */
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
  if (ctx == NULL) return 2;
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return 3;
  }
  uint16_t registers[10];
  const int n = modbus_read_registers(ctx, 0, 10, registers);
  for (int i = 0; i < n; ++i) printf("%d %u\n", i, (unsigned)registers[i]);
  modbus_close(ctx);
  modbus_free(ctx);
  return n == 10 ? 0 : 1;
}

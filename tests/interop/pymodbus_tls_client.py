# SPDX-License-Identifier: GPL-3.0-or-later
"""pymodbus 3.0's TLS client against our slave: reads holding registers 0..1, writes register 5
and register 150, prints one JSON line of the outcomes.

Arguments: port, certificate directory, client certificate name (operator, viewer, ...).
The asyncio client: the blocking one of 3.0 waits on the raw socket with select() and so misses
the rest of a record the TLS layer has already read. pymodbus 3.0's own TLS framer leaves out
the MBAP header, so the socket framer is used, as Modbus/TCP Security carries MBAP frames."""
import asyncio
import json
import ssl
import sys

from pymodbus.client import AsyncModbusTlsClient
from pymodbus.transaction import ModbusSocketFramer


async def main():
    port = int(sys.argv[1])
    certs = sys.argv[2]
    name = sys.argv[3]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(certs + "/ca.crt")
    ctx.load_cert_chain(certs + "/" + name + ".crt", certs + "/" + name + ".key")
    client = AsyncModbusTlsClient("127.0.0.1", port=port, sslctx=ctx, framer=ModbusSocketFramer,
                                  server_hostname="localhost", timeout=3, retries=0,
                                  reconnect_delay=0)
    out = {}
    await client.connect()
    if not client.connected:
        out["connect"] = False
    else:
        def outcome(r):
            if r.isError():
                return "exception %d" % getattr(r, "exception_code", -1)
            return r.registers if hasattr(r, "registers") else "ok"
        out["read"] = outcome(await client.read_holding_registers(0, 2, slave=1))
        out["write 5"] = outcome(await client.write_register(5, 77, slave=1))
        out["write 150"] = outcome(await client.write_register(150, 1, slave=1))
        await client.close()
    print(json.dumps(out, sort_keys=True))


asyncio.run(main())

# SPDX-License-Identifier: GPL-3.0-or-later
"""pymodbus 3.0's TLS server for our master: holding registers 0..9 hold 100..109, client
certificates required and checked against the CA. Prints "ready" once it listens.

Arguments: port, certificate directory. pymodbus 3.0's own TLS framer leaves out the MBAP
header, so the socket framer is used, as Modbus/TCP Security carries MBAP frames."""
import asyncio
import ssl
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSequentialDataBlock
from pymodbus.server import StartAsyncTlsServer
from pymodbus.transaction import ModbusSocketFramer


async def main():
    port = int(sys.argv[1])
    certs = sys.argv[2]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(certs + "/server.crt", certs + "/server.key")
    ctx.load_verify_locations(certs + "/ca.crt")
    ctx.verify_mode = ssl.CERT_REQUIRED
    store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, list(range(100, 110)) + [0] * 90),
                               zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    loop = asyncio.get_running_loop()
    loop.call_later(0.5, lambda: print("ready", flush=True))
    loop.call_later(30, loop.stop)
    await StartAsyncTlsServer(context=context, address=("127.0.0.1", port), sslctx=ctx,
                              framer=ModbusSocketFramer)


try:
    asyncio.run(main())
except RuntimeError:
    pass  # the loop stopped by its time limit

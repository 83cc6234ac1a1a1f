# SPDX-License-Identifier: GPL-3.0-or-later
# pymodbus as two devices behind one line or endpoint, units 1 and 2, until the file STOP
# appears (at most 60 s): "rtu DEVICE STOP" (a serial line) or "tcp PORT STOP" (on 127.0.0.1).
# Holding register i of unit u holds u * 100 + i.
import asyncio, os, sys
from pymodbus.server.async_io import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.framer.rtu_framer import ModbusRtuFramer

transport, where, stop = sys.argv[1:4]
units = {u: ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [u * 100 + i for i in range(20)]),
                               zero_mode=True)
         for u in (1, 2)}
context = ModbusServerContext(slaves=units, single=False)


async def main():
    if transport == "rtu":
        server = await StartAsyncSerialServer(context=context, port=where, baudrate=9600,
                                              framer=ModbusRtuFramer, defer_start=True)
        await server.start()
    else:
        server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", int(where)),
                                           defer_start=True)
        asyncio.get_running_loop().create_task(server.serve_forever())
    for _ in range(600):
        if os.path.exists(stop):
            break
        await asyncio.sleep(0.1)
    os._exit(0)

asyncio.run(main())

# SPDX-License-Identifier: GPL-3.0-or-later
# pymodbus as the slave, with a device identification, until the file STOP appears (at most
# 30 s): "tcp PORT STOP" on 127.0.0.1, "rtu-over-tcp PORT STOP" (RTU frames over TCP) or
# "rtu DEVICE STOP" (9600 baud 8N1). "PORT STOP" alone is TCP.
import asyncio, os, sys
from pymodbus.server.async_io import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.framer.rtu_framer import ModbusRtuFramer

args = sys.argv[1:] if len(sys.argv) > 3 else ["tcp"] + sys.argv[1:]
transport, where, stop = args[0], args[1], args[2]
identity = ModbusDeviceIdentification(info_name={
    "VendorName": "Pymodbus", "ProductCode": "PM", "VendorUrl": "https://pymodbus.invalid",
    "ProductName": "Pymodbus Server", "ModelName": "Pymodbus Model",
    "MajorMinorRevision": "3.0.0"})
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0x1234] * 100))
context = ModbusServerContext(slaves=store, single=True)


async def main():
    if transport == "rtu":
        server = await StartAsyncSerialServer(context=context, identity=identity, port=where,
                                              baudrate=9600, framer=ModbusRtuFramer,
                                              defer_start=True)
        await server.start()
    else:
        framer = {"framer": ModbusRtuFramer} if transport == "rtu-over-tcp" else {}
        server = await StartAsyncTcpServer(context=context, identity=identity,
                                           address=("127.0.0.1", int(where)), defer_start=True,
                                           **framer)
        asyncio.get_running_loop().create_task(server.serve_forever())
    for _ in range(300):
        if os.path.exists(stop):
            break
        await asyncio.sleep(0.1)
    os._exit(0)

asyncio.run(main())

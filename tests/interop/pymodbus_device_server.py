# SPDX-License-Identifier: GPL-3.0-or-later
# pymodbus as the slave: a TCP server on 127.0.0.1:PORT with a device identification, until the
# file STOP appears (at most 30 s).
import asyncio, os, sys
from pymodbus.server.async_io import StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock
from pymodbus.device import ModbusDeviceIdentification

port, stop = int(sys.argv[1]), sys.argv[2]
identity = ModbusDeviceIdentification(info_name={
    "VendorName": "Pymodbus", "ProductCode": "PM", "VendorUrl": "https://pymodbus.invalid",
    "ProductName": "Pymodbus Server", "ModelName": "Pymodbus Model",
    "MajorMinorRevision": "3.0.0"})
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0x1234] * 100))
context = ModbusServerContext(slaves=store, single=True)


async def main():
    server = await StartAsyncTcpServer(context=context, identity=identity,
                                       address=("127.0.0.1", port), defer_start=True)
    asyncio.get_running_loop().create_task(server.serve_forever())
    for _ in range(300):
        if os.path.exists(stop):
            break
        await asyncio.sleep(0.1)
    os._exit(0)

asyncio.run(main())

# SPDX-License-Identifier: GPL-3.0-or-later
# pymodbus beside the gateway. "serve PORT STOP": a TCP server on 127.0.0.1:PORT with 100 zeros
# in each table, until the file STOP appears (at most 60 s). "read PORT": holding register 0
# and coil 0 as one JSON object, read as a second master while the gateway stays connected.
import asyncio, json, os, sys

mode, port = sys.argv[1], int(sys.argv[2])
if mode == "read":
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
    client.connect()
    hr = client.read_holding_registers(0, 1)
    co = client.read_coils(0, 1)
    print(json.dumps({"hr0": hr.registers[0], "co0": bool(co.bits[0])}))
    client.close()
    sys.exit(0)

from pymodbus.server.async_io import StartAsyncTcpServer
from pymodbus.datastore import ModbusSlaveContext, ModbusServerContext, ModbusSequentialDataBlock

stop = sys.argv[3]
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [0] * 100),
                           co=ModbusSequentialDataBlock(0, [False] * 100),
                           di=ModbusSequentialDataBlock(0, [False] * 100),
                           ir=ModbusSequentialDataBlock(0, [0] * 100))
context = ModbusServerContext(slaves=store, single=True)


async def main():
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", port),
                                       defer_start=True)
    asyncio.get_running_loop().create_task(server.serve_forever())
    for _ in range(600):
        if os.path.exists(stop):
            break
        await asyncio.sleep(0.1)
    os._exit(0)

asyncio.run(main())

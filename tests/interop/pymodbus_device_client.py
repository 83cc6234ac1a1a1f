# SPDX-License-Identifier: GPL-3.0-or-later
# pymodbus as the master: every code about the device, its files and the mask write, each sent
# with the client's execute; prints what came back as one JSON object. The slave is at
# "tcp PORT", "rtu-over-tcp PORT" (RTU frames over TCP) or "rtu DEVICE" (9600 baud 8N1); a
# PORT alone is TCP.
import json, sys
from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.other_message import (ReadExceptionStatusRequest, GetCommEventCounterRequest,
                                    GetCommEventLogRequest, ReportSlaveIdRequest)
from pymodbus.diag_message import (ReturnQueryDataRequest, ReturnBusMessageCountRequest,
                                   ReturnSlaveMessageCountRequest, ClearCountersRequest)
# FC 24 is left out: pymodbus 3.0 decodes a FIFO answer's values short (count - 4 of them).
from pymodbus.file_message import ReadFileRecordRequest, WriteFileRecordRequest, FileRecord
from pymodbus.register_write_message import MaskWriteRegisterRequest
from pymodbus.mei_message import ReadDeviceInformationRequest

if sys.argv[1].isdigit():
    sys.argv.insert(1, "tcp")
transport, where = sys.argv[1], sys.argv[2]
if transport == "rtu":
    client = ModbusSerialClient(where, baudrate=9600, timeout=2)
elif transport == "rtu-over-tcp":
    client = ModbusTcpClient("127.0.0.1", port=int(where), framer=ModbusRtuFramer, timeout=2)
else:
    client = ModbusTcpClient("127.0.0.1", port=int(where), timeout=2)
client.connect()
out = {}


def counters():
    # On the line: 3 good requests, 2 frames with a bad CRC, a request for unit 7, exceptions 3
    # and 2; then the eight counters and the event counter, each read once, in this order.
    import struct, time
    from pymodbus.utilities import computeCRC
    from pymodbus.diag_message import (ReturnBusCommunicationErrorCountRequest,
                                       ReturnBusExceptionErrorCountRequest,
                                       ReturnSlaveNoResponseCountRequest, ReturnSlaveNAKCountRequest,
                                       ReturnSlaveBusyCountRequest,
                                       ReturnSlaveBusCharacterOverrunCountRequest)
    def raw(frame):
        client.socket.write(frame)
        client.socket.flush()
        time.sleep(0.1)
    good = bytes([1, 3, 0, 0, 0, 1])
    for _ in range(3):
        out.setdefault("good", []).append(client.read_holding_registers(0, 1, slave=1).registers)
    for _ in range(2):
        raw(good + struct.pack(">H", computeCRC(good) ^ 0x5555))
    other = bytes([7, 3, 0, 0, 0, 1])
    raw(other + struct.pack(">H", computeCRC(other)))
    r = client.read_holding_registers(0, 200, slave=1)
    out["200 registers"] = "exception %d" % r.exception_code if r.isError() else "answered"
    run("missing object", ReadDeviceInformationRequest(read_code=4, object_id=0x90), lambda r: "?")
    for sub, request in [(11, ReturnBusMessageCountRequest()),
                         (12, ReturnBusCommunicationErrorCountRequest()),
                         (13, ReturnBusExceptionErrorCountRequest()),
                         (14, ReturnSlaveMessageCountRequest()),
                         (15, ReturnSlaveNoResponseCountRequest()),
                         (16, ReturnSlaveNAKCountRequest()),
                         (17, ReturnSlaveBusyCountRequest()),
                         (18, ReturnSlaveBusCharacterOverrunCountRequest())]:
        run("fc8/%d" % sub, request, lambda r: r.message[0])
    run("fc11", GetCommEventCounterRequest(), lambda r: r.count)
def run(name, request, show):
    request.unit_id = 1
    r = client.execute(request)
    if r is None or not hasattr(r, "function_code"):
        out[name] = "no answer: " + repr(r)
    elif r.isError():
        out[name] = "exception %d" % r.exception_code
    else:
        out[name] = show(r)
if len(sys.argv) > 3 and sys.argv[3] == "counters":
    counters()
    client.close()
    print(json.dumps(out, sort_keys=True))
    sys.exit(0)
run("fc7", ReadExceptionStatusRequest(), lambda r: r.status)
run("fc8/0", ReturnQueryDataRequest(0x1234), lambda r: r.message.hex() if isinstance(r.message, bytes) else r.message)
run("fc8/11", ReturnBusMessageCountRequest(), lambda r: r.message)
run("fc8/14", ReturnSlaveMessageCountRequest(), lambda r: r.message)
run("fc11", GetCommEventCounterRequest(), lambda r: [r.status, r.count])
run("fc12", GetCommEventLogRequest(), lambda r: [r.status, r.event_count, r.message_count, list(r.events)])
run("fc17", ReportSlaveIdRequest(), lambda r: [r.identifier.hex(), r.status])
run("fc21", WriteFileRecordRequest([FileRecord(file_number=1, record_number=2, record_data=b"\x00\x07\x00\x08")]), lambda r: "ok")
run("fc20", ReadFileRecordRequest([FileRecord(file_number=1, record_number=1, record_length=3)]), lambda r: [rec.record_data.hex() for rec in r.records])
run("fc20 past the end", ReadFileRecordRequest([FileRecord(file_number=1, record_number=3, record_length=3)]), lambda r: "?")
run("fc22", MaskWriteRegisterRequest(5, 0x00F0, 0x0A05), lambda r: [r.and_mask, r.or_mask])
run("fc43 basic", ReadDeviceInformationRequest(read_code=1, object_id=0), lambda r: {str(k): v.decode() for k, v in r.information.items()})
run("fc43 regular", ReadDeviceInformationRequest(read_code=2, object_id=0), lambda r: [r.conformity, r.more_follows, r.next_object_id, sorted(r.information)])
run("fc43 one object", ReadDeviceInformationRequest(read_code=4, object_id=5), lambda r: {str(k): v.decode() for k, v in r.information.items()})
run("fc43 missing object", ReadDeviceInformationRequest(read_code=4, object_id=6), lambda r: "?")
# Last, as they clear what the rows above read: the diagnostic register, clear overrun, clear
# counters (the bus message count after it: that read alone), restart communications.
from pymodbus.diag_message import (ReturnDiagnosticRegisterRequest, ClearOverrunCountRequest,
                                   RestartCommunicationsOptionRequest)
run("fc8/2", ReturnDiagnosticRegisterRequest(), lambda r: r.message)
run("fc8/20", ClearOverrunCountRequest(), lambda r: r.message)
run("fc8/10", ClearCountersRequest(), lambda r: r.message)
run("fc8/11 after clearing", ReturnBusMessageCountRequest(), lambda r: r.message)
run("fc8/1", RestartCommunicationsOptionRequest(), lambda r: r.message)
client.close()
print(json.dumps(out, sort_keys=True))
